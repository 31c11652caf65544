#include "hosts/sources/rtsp/RtspTap.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After the two above.
#include <mstcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#endif

namespace Orva {
namespace Host {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
int Poll(pollfd* fds, size_t n, int ms) { return WSAPoll(fds, ULONG(n), ms); }
// Windows waits in steps of its timer (often 15.6 ms): a picture's packets
// are read as they come instead of gathered.
constexpr bool kFineWaits = false;
int PollUs(pollfd* fds, size_t n, int64_t us) { return Poll(fds, n, int((us + 999) / 1000)); }
bool SetBlocking(Socket s, bool blocking) {
  u_long mode = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &mode) == 0;
}
bool ConnectPending() { return WSAGetLastError() == WSAEWOULDBLOCK; }
struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket s) { close(s); }
int Poll(pollfd* fds, size_t n, int ms) { return poll(fds, nfds_t(n), ms); }
constexpr bool kFineWaits = true;
int PollUs(pollfd* fds, size_t n, int64_t us) {
  const timespec wait{time_t(us / 1000000), long(us % 1000000) * 1000};
  return ppoll(fds, nfds_t(n), &wait, nullptr);
}
bool SetBlocking(Socket s, bool blocking) {
  const int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}
bool ConnectPending() { return errno == EINPROGRESS; }
struct Winsock {};
#endif

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A camera that leaves Nagle's algorithm on sends the first packet of a
// picture at once and holds the rest until that packet is acknowledged;
// with the receiver's delayed acknowledgement (40 ms on Linux, up to 200 ms
// on Windows) every other picture came that much late, together with the
// next one. The camera's connection acknowledges what it receives at once.
// Linux leaves the quick mode again by itself: called after every read.
void AcknowledgeAtOnce(Socket s) {
#ifdef TCP_QUICKACK
  const int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
  static_cast<void>(s);  // Windows keeps AcknowledgeEverySegment's setting
#endif
}

// Windows: every segment acknowledged at once, for the connection's life
// (its default waits for a second segment, or 200 ms).
void AcknowledgeEverySegment(Socket s) {
#if defined(_WIN32) && defined(SIO_TCP_SET_ACK_FREQUENCY)
  int frequency = 1;
  DWORD returned = 0;
  WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof frequency, nullptr, 0, &returned,
           nullptr, nullptr);
#else
  static_cast<void>(s);
#endif
}

bool SendAll(Socket s, const uint8_t* data, size_t size) {
  while (size > 0) {
    const int n = int(send(s, reinterpret_cast<const char*>(data), int(size), 0));
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// A socket connected to `host`:`port` within `timeoutMs`, or kNoSocket.
Socket Dial(const std::string& host, const std::string& port, int timeoutMs, bool& resolved) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0;
  if (!resolved) return kNoSocket;
  Socket result = kNoSocket;
  for (addrinfo* a = found; a != nullptr && result == kNoSocket; a = a->ai_next) {
    Socket s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == kNoSocket) continue;
    SetBlocking(s, false);
    bool connected = connect(s, a->ai_addr, int(a->ai_addrlen)) == 0;
    if (!connected && ConnectPending()) {
      pollfd p{};
      p.fd = s;
      p.events = POLLOUT;
      if (Poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLOUT) != 0) {
        int error = 0;
        socklen_t size = sizeof error;
        connected =
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 &&
            error == 0;
      }
    }
    if (connected && SetBlocking(s, true)) {
      result = s;
    } else {
      CloseSocket(s);
    }
  }
  freeaddrinfo(found);
  return result;
}

// A UDP socket on any address and a port the system picks; kNoSocket on
// failure.
Socket OpenUdp(int& port) {
  Socket s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == kNoSocket) return s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t size = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    CloseSocket(s);
    return kNoSocket;
  }
  port = ntohs(address.sin_port);
  return s;
}

}  // namespace

struct RtspTap::Session {
  // One stream's RTP and RTCP over UDP: from the camera to these sockets,
  // on to libavformat's ports.
  struct Udp {
    Socket rtp = kNoSocket, rtcp = kNoSocket;
    int toRtp = 0, toRtcp = 0;
  };
  Winsock winsock;
  Socket listener = kNoSocket;
  Socket client = kNoSocket;  // libavformat's connection
  Socket camera = kNoSocket;
  bool cameraIpv4 = false;
  std::vector<Udp> udp;
  ~Session() {
    for (Socket s : {listener, client, camera})
      if (s != kNoSocket) CloseSocket(s);
    for (const Udp& u : udp)
      for (Socket s : {u.rtp, u.rtcp})
        if (s != kNoSocket) CloseSocket(s);
  }
};

void RtspTap::OnClientMessage(const std::string& header, const std::string& body) {
  std::string out = header;
  Session& s = *session;
  if (s.cameraIpv4 && header.compare(0, 6, "SETUP ") == 0) {
    Session::Udp u;
    int rtpPort = 0, rtcpPort = 0;
    u.rtp = OpenUdp(rtpPort);
    u.rtcp = u.rtp == kNoSocket ? kNoSocket : OpenUdp(rtcpPort);
    if (u.rtcp != kNoSocket && ReplaceClientPorts(out, rtpPort, rtcpPort, u.toRtp, u.toRtcp)) {
      s.udp.push_back(u);
    } else {
      for (Socket sock : {u.rtp, u.rtcp})
        if (sock != kNoSocket) CloseSocket(sock);
    }
  }
  clientOut.insert(clientOut.end(), out.begin(), out.end());
  clientOut.insert(clientOut.end(), body.begin(), body.end());
}

RtspTap::RtspTap() {
  clientReader.onMessage = [this](const std::string& header, const std::string& body) {
    OnClientMessage(header, body);
  };
  clientReader.onFrame = [this](int channel, const uint8_t* data, size_t size) {
    const uint8_t head[4] = {'$', uint8_t(channel), uint8_t(size >> 8), uint8_t(size)};
    clientOut.insert(clientOut.end(), head, head + 4);
    clientOut.insert(clientOut.end(), data, data + size);
  };
  reader.onMessage = [this](const std::string& header, const std::string& body) {
    OnMessage(header, body);
  };
  reader.onFrame = [this](int channel, const uint8_t* data, size_t size) {
    OnFrame(channel, data, size);
  };
}

RtspTap::~RtspTap() { Stop(); }

bool RtspTap::Start(const std::string& host, const std::string& cameraPort, int timeoutMs) {
  session = std::make_unique<Session>();
  bool resolved = false;
  session->camera = Dial(host, cameraPort, timeoutMs, resolved);
  unanswered = session->camera == kNoSocket && resolved;
  if (session->camera == kNoSocket) return false;
  sockaddr_storage peer{};
  socklen_t peerSize = sizeof peer;
  session->cameraIpv4 =
      getpeername(session->camera, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
      peer.ss_family == AF_INET;
  session->listener = socket(AF_INET, SOCK_STREAM, 0);
  if (session->listener == kNoSocket) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (bind(session->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(session->listener, 1) != 0 ||
      getsockname(session->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return false;
  port = ntohs(address.sin_port);
  const int on = 1;
  setsockopt(session->camera, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
             sizeof on);
  AcknowledgeEverySegment(session->camera);
  AcknowledgeAtOnce(session->camera);
  pump = std::thread([this] { Run(); });
  return true;
}

void RtspTap::Stop() {
  stopping = true;
  if (pump.joinable()) pump.join();
  session.reset();
}

bool RtspTap::Carries(int stream) const {
  std::lock_guard<std::mutex> guard(lock);
  return depacketizers.count(stream) != 0;
}

void RtspTap::Take(std::deque<Picture>& out) {
  std::lock_guard<std::mutex> guard(lock);
  while (!pictures.empty()) {
    out.push_back(std::move(pictures.front()));
    pictures.pop_front();
  }
}

void RtspTap::OnMessage(const std::string& header, const std::string& body) {
  if (body.empty() || RtspHeaderValue(header, "Content-Type").find("sdp") == std::string::npos)
    return;
  // libavformat numbers the audio, video, application and text media of the
  // description in order; the video ones whose payload is H.264 or HEVC are
  // read here.
  std::lock_guard<std::mutex> guard(lock);
  streamOfType.clear();
  depacketizers.clear();
  for (const auto& [payloadType, video] : SdpVideoStreams(body)) {
    streamOfType[payloadType] = video.stream;
    depacketizers[video.stream] = std::make_unique<RtpDepacketizer>(
        video.hevc ? RtpDepacketizer::Codec::kHevc : RtpDepacketizer::Codec::kH264);
  }
}

void RtspTap::OnFrame(int channel, const uint8_t* data, size_t size) {
  if (channel % 2 != 0 || size < 12) return;  // RTCP
  std::lock_guard<std::mutex> guard(lock);
  const auto type = streamOfType.find(data[1] & 0x7F);
  if (type == streamOfType.end()) return;
  RtpDepacketizer& d = *depacketizers[type->second];
  const int64_t now = SteadyUs();
  const uint32_t rtpTime = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 |
                           uint32_t(data[6]) << 8 | uint32_t(data[7]);
  FirstPackets& first = firstPackets[type->second];
  if (first.us < 0 || rtpTime != first.time) {
    first.previousTime = first.time;
    first.previousUs = first.us;
    first.time = rtpTime;
    first.us = now;
  }
  d.Add(data, size);
  for (RtpDepacketizer::Unit& u : d.Units()) {
    if (pictures.size() >= kMaxPictures) {
      dropped[pictures.front().stream] = true;
      pictures.pop_front();
    }
    Picture p;
    p.stream = type->second;
    p.lastPacketUs = now;
    p.firstPacketUs = u.rtpTime == first.time           ? first.us
                      : u.rtpTime == first.previousTime ? first.previousUs
                                                        : -1;
    p.unit = std::move(u);
    if (dropped[p.stream]) {
      p.unit.damaged = true;  // it may refer to a picture dropped unseen
      dropped[p.stream] = false;
    }
    pictures.push_back(std::move(p));
  }
  d.Units().clear();
}

bool RtspTap::PictureMidway() const {
  if (reader.Failed()) return false;
  if (reader.Midway()) return true;
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& d : depacketizers)
    if (d.second->InUnit()) return true;
  return false;
}

void RtspTap::Run() {
  std::vector<uint8_t> buffer(64 * 1024);
  Session& s = *session;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> fds;
  // The camera's bytes read and not yet passed on to libavformat: a
  // picture's packets go on together once its last one came (or the bytes
  // waited kMostHeldUs), so that libavformat reads a picture at once instead
  // of waking at every packet.
  std::vector<uint8_t> cameraOut;
  int64_t passOnByUs = 0;
  // While a picture is midway, the camera's connection is read again only
  // after kGatherUs: its next packets are read together.
  int64_t gatherUntilUs = 0;
  auto passOn = [&] {
    const bool sent = SendAll(s.client, cameraOut.data(), cameraOut.size());
    cameraOut.clear();
    return sent;
  };
  while (!stopping.load()) {
    const int64_t now = SteadyUs();
    if (!cameraOut.empty() && now >= passOnByUs && !passOn()) break;
    fds.clear();
    auto watch = [&fds](Socket socket) {
      pollfd p{};
      p.fd = socket;
      p.events = POLLIN;
      fds.push_back(p);
      return fds.size() - 1;
    };
    size_t cameraAt = SIZE_MAX, udpAt = SIZE_MAX;
    // A short wait, so that Stop is seen soon.
    int64_t waitUs = 100000;
    if (s.client == kNoSocket) {
      watch(s.listener);
    } else {
      // The camera speaks only once libavformat has asked.
      watch(s.client);
      if (now >= gatherUntilUs)
        cameraAt = watch(s.camera);
      else
        waitUs = std::min(waitUs, gatherUntilUs - now);
      if (!cameraOut.empty()) waitUs = std::min(waitUs, passOnByUs - now);
      udpAt = fds.size();
      for (const Session::Udp& u : s.udp) {
        watch(u.rtp);
        watch(u.rtcp);
      }
    }
    if (PollUs(fds.data(), fds.size(), waitUs) <= 0) continue;
    const short ready = POLLIN | POLLHUP | POLLERR;
    if (s.client == kNoSocket) {
      if ((fds[0].revents & POLLIN) != 0) {
        s.client = accept(s.listener, nullptr, nullptr);
        if (s.client != kNoSocket) {
          const int on = 1;
          setsockopt(s.client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on);
        }
      }
      continue;
    }
    if ((fds[0].revents & ready) != 0) {
      const int got =
          int(recv(s.client, reinterpret_cast<char*>(buffer.data()), int(buffer.size()), 0));
      if (got <= 0) break;
      // libavformat's requests are passed on whole, a UDP set-up with the
      // relay's ports; what is not RTSP goes on as it came.
      if (!clientReader.Failed()) {
        clientReader.Feed(buffer.data(), size_t(got));
        if (clientReader.Failed()) {
          const std::vector<uint8_t> rest = clientReader.TakeUnread();
          clientOut.insert(clientOut.end(), rest.begin(), rest.end());
        }
      } else {
        clientOut.insert(clientOut.end(), buffer.begin(), buffer.begin() + got);
      }
      if (!clientOut.empty() && !SendAll(s.camera, clientOut.data(), clientOut.size())) break;
      clientOut.clear();
    }
    if (cameraAt != SIZE_MAX && (fds[cameraAt].revents & ready) != 0) {
      const int got =
          int(recv(s.camera, reinterpret_cast<char*>(buffer.data()), int(buffer.size()), 0));
      if (got <= 0) {
        passOn();  // what came of a picture the camera did not finish
        break;
      }
      AcknowledgeAtOnce(s.camera);
      // Read first, pass on after: a picture is complete before libavformat
      // sees its last packet.
      reader.Feed(buffer.data(), size_t(got));
      if (cameraOut.empty()) passOnByUs = SteadyUs() + kMostHeldUs;
      cameraOut.insert(cameraOut.end(), buffer.begin(), buffer.begin() + got);
      // Over UDP this connection carries the session's messages only.
      if (!s.udp.empty() || !PictureMidway()) {
        gatherUntilUs = 0;
        if (!passOn()) break;
      } else if (kFineWaits) {
        gatherUntilUs = SteadyUs() + kGatherUs;
      }
    }
    for (size_t i = 0; i < s.udp.size() && udpAt + 2 * i + 1 < fds.size(); ++i) {
      for (int k = 0; k < 2; ++k) {
        if ((fds[udpAt + 2 * i + size_t(k)].revents & ready) == 0) continue;
        const Session::Udp& u = s.udp[i];
        const int got = int(recv(k == 0 ? u.rtp : u.rtcp, reinterpret_cast<char*>(buffer.data()),
                                 int(buffer.size()), 0));
        if (got <= 0) continue;  // a datagram's error stays with it
        if (k == 0) OnFrame(0, buffer.data(), size_t(got));
        local.sin_port = htons(uint16_t(k == 0 ? u.toRtp : u.toRtcp));
        sendto(k == 0 ? u.rtp : u.rtcp, reinterpret_cast<const char*>(buffer.data()), got, 0,
               reinterpret_cast<const sockaddr*>(&local), sizeof local);
      }
    }
  }
  // Either side gone: the other learns it from its connection's end.
  if (s.client != kNoSocket) shutdown(s.client, 2);
  shutdown(s.camera, 2);
}

}  // namespace Host
}  // namespace Orva
