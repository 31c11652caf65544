/*
 * Turns a --cameras TOML file into a CameraList. ReadCameraList checks the file's kind and size
 * and hands its text to ParseCameraList, which tests encoding and nesting before toml11 parses it,
 * then checks the layout and the cameras in list order. The first problem ends the work with one
 * message. By then `list` may already hold earlier cameras, so it is usable only after a true
 * result. Password files are read during parsing, so a list with an unreadable one fails as a
 * whole.
 */
#include "hosts/options/CameraList.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <toml.hpp>

#include "hosts/options/FirstLine.h"
#include "hosts/options/PlayerPaths.h"

namespace Orva {
namespace Host {

namespace {

// Arrays and inline tables nested deeper than this are refused before the
// parser sees them: it descends into each one on the stack.
constexpr int kMostNesting = 16;

// The deepest nesting of [ and { in TOML text, outside strings and
// comments. Table headers count as one level, like the arrays they are not.
int NestingDepth(const std::string& text) {
  // `a = [[1], [2]]` reaches 2: each closing bracket lowers `depth` again, and only `deepest`
  // keeps the peak.
  int depth = 0, deepest = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '#') {
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      // An empty string "" is not taken for a triple quote: the scan steps over the first quote,
      // and the second one closes it at once.
      const bool triple = text.compare(i, 3, std::string(3, c)) == 0;
      i += triple ? 3 : 1;
      while (i < n) {
        // Only double-quoted strings have escapes; in single quotes a backslash is an ordinary
        // character. Skipping two bytes keeps \" from ending the string, and may step past the end
        // of the text, which the loop conditions allow for.
        if (c == '"' && text[i] == '\\') {
          i += 2;
          continue;
        }
        if (triple ? text.compare(i, 3, std::string(3, c)) == 0 : text[i] == c) {
          i += triple ? 3 : 1;
          break;
        }
        if (!triple && text[i] == '\n') break;  // an unended string: the parser says so
        ++i;
      }
      continue;
    }
    if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    // Stray closing brackets must not push the depth below zero, or they would hide the same
    // amount of real nesting after them.
    if ((c == ']' || c == '}') && depth > 0) --depth;
    ++i;
  }
  return deepest;
}

// The line of the first byte that is not part of valid UTF-8 (TOML is
// UTF-8 text; toml11 reads out of bounds on some invalid sequences in
// strings); 0 when the text is valid.
size_t FirstInvalidUtf8Line(const std::string& text) {
  size_t line = 1;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') ++line;
    size_t length = 0;
    // `least` is the smallest code that needs a sequence of this length. The bytes C0 80 decode to
    // 0, below 0x80, and are refused as overlong.
    uint32_t code = 0, least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07, least = 0x10000;
    } else {
      return line;
    }
    // The text ends in the middle of a sequence; checked before the continuation bytes are read.
    if (i + length > n) return line;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return line;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    // Also catches lead bytes F5 to F7, which pass the mask above but give codes over 0x10FFFF,
    // and the UTF-16 surrogates.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return line;
    i += length;
  }
  return 0;
}

// The characters a URL can carry unescaped. The cast matters: isalnum is undefined for the
// negative values a plain char can have.
bool IsUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

// toml11's messages span several lines; the first says what, the others
// where. Kept whole, on one line each.
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "; ";
      continue;
    }
    out += c;
  }
  return out;
}

std::string PathOf(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string path = slash == std::string::npos ? std::string() : url.substr(slash + 1);
  path = path.substr(0, path.find('?'));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path.empty() ? std::string("camera") : path;
}

}  // namespace

bool ParseWallLayout(const std::string& text, WallLayout& layout) {
  if (text == "grid") {
    layout = {WallLayout::Kind::kGrid, 0, 0};
    return true;
  }
  if (text == "1+5") {
    layout = {WallLayout::Kind::kOnePlusFive, 3, 3};
    return true;
  }
  if (text == "1+7") {
    layout = {WallLayout::Kind::kOnePlusSeven, 4, 4};
    return true;
  }
  // Exactly three characters, columns first: "4x2" is 4 columns and 2 rows, while "0x4" and "10x2"
  // fail. `layout` is untouched on failure.
  if (text.size() == 3 && text[1] == 'x' && text[0] >= '1' && text[0] <= '8' && text[2] >= '1' &&
      text[2] <= '8') {
    layout = {WallLayout::Kind::kFixed, text[0] - '0', text[2] - '0'};
    return true;
  }
  return false;
}

bool WithCameraUser(const std::string& url, const std::string& user, std::string& out) {
  if (user.empty()) {
    out = url;
    return true;
  }
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  const size_t hostStart = scheme + 3;
  // The authority ends at the first of these characters, so an '@' later in the path or query does
  // not count as a user. With none of them, the length computed from npos is cut by substr at the
  // end of the url.
  const size_t hostEnd = url.find_first_of("/?#", hostStart);
  const std::string authority = url.substr(hostStart, hostEnd - hostStart);
  if (authority.find('@') != std::string::npos) return false;
  std::string encoded;
  for (char c : user) {
    if (IsUnreserved(c)) {
      encoded += c;
    } else {
      // Room for '%', two digits and the terminator. Encoding keeps an '@', ':' or '/' in the name
      // from being read as part of the address: user "a@b" becomes "a%40b". Without the unsigned
      // cast a byte above 0x7F would print as eight digits.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      encoded += hex;
    }
  }
  out = url.substr(0, hostStart) + encoded + "@" + url.substr(hostStart);
  return true;
}

bool ReadBoundedPasswordFile(const std::string& path, const std::string& what,
                             std::string& password, std::string& error) {
  std::string why;
  if (!ReadFirstLine(path, kSecretLineMaxBytes, password, why)) {
    error = "cannot read the password from " + what + " '" + path + "': " + why;
    return false;
  }
  return true;
}

bool ParseCameraList(const std::string& text, const std::string& path, CameraList& list,
                     std::string& error) {
  const std::string where = "--cameras '" + path + "': ";
  list = CameraList();
  if (const size_t line = FirstInvalidUtf8Line(text)) {
    error = where + "line " + std::to_string(line) + ": not UTF-8 text";
    return false;
  }
  if (NestingDepth(text) > kMostNesting) {
    error = where + "nested more than " + std::to_string(kMostNesting) + " deep";
    return false;
  }
  toml::value root;
  try {
    std::istringstream in(text);
    root = toml::parse(in, path);
  } catch (const std::exception& e) {
    error = where + OneLine(e.what());
    return false;
  }
  if (!root.is_table()) {
    error = where + "not a table of cameras";
    return false;
  }
  // A missing key is no error and leaves `out` as it was, so a default set beforehand survives; a
  // value of another type is refused.
  auto stringOf = [&](const toml::value& table, const char* key, const std::string& owner,
                      std::string& out) {
    if (!table.contains(key)) return true;
    const toml::value& v = table.at(key);
    if (!v.is_string()) {
      error = where + owner + key + " is not a string";
      return false;
    }
    out = v.as_string().str;
    return true;
  };
  // Unknown keys are refused rather than skipped, so a misspelt one cannot silently lose a
  // setting.
  for (const auto& entry : root.as_table())
    if (entry.first != "layout" && entry.first != "camera") {
      error = where + "unknown key '" + entry.first + "' (layout, [[camera]])";
      return false;
    }
  std::string layout = "grid";
  if (!stringOf(root, "layout", "", layout)) return false;
  if (!ParseWallLayout(layout, list.layout)) {
    error = where + "unknown layout '" + layout + "' (grid, 1+5, 1+7 or NxM, 1 to 8 each)";
    return false;
  }
  // The order of the tests matters, since at() throws for a missing key. A single-bracket [camera]
  // header makes a table instead of an array and is refused here.
  if (!root.contains("camera") || !root.at("camera").is_array() ||
      root.at("camera").as_array().empty()) {
    error = where + "no [[camera]]";
    return false;
  }
  const toml::array& cameras = root.at("camera").as_array();
  if (cameras.size() > kMostListedCameras) {
    error = where + std::to_string(cameras.size()) + " cameras, at most " +
            std::to_string(kMostListedCameras);
    return false;
  }
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::set<std::string> names;
  for (size_t k = 0; k < cameras.size(); ++k) {
    const toml::value& c = cameras[k];
    const std::string owner = "camera " + std::to_string(k + 1) + ": ";
    if (!c.is_table()) {
      error = where + owner + "not a table";
      return false;
    }
    for (const auto& entry : c.as_table())
      if (entry.first != "name" && entry.first != "url" && entry.first != "sub" &&
          entry.first != "user" && entry.first != "password_file") {
        error = where + owner + "unknown key '" + entry.first +
                "' (name, url, sub, user, password_file)";
        return false;
      }
    ListedCamera camera;
    std::string passwordFile;
    if (!stringOf(c, "name", owner, camera.name) || !stringOf(c, "url", owner, camera.url) ||
        !stringOf(c, "sub", owner, camera.sub) || !stringOf(c, "user", owner, camera.user) ||
        !stringOf(c, "password_file", owner, passwordFile))
      return false;
    if (camera.url.empty()) {
      error = where + owner + "no url";
      return false;
    }
    for (const std::string* url : {&camera.url, &camera.sub}) {
      // Only `sub` may be left out; an empty url was refused above.
      if (url->empty() && url == &camera.sub) continue;
      if (!IsCameraAddress(*url)) {
        error = where + owner + (url == &camera.sub ? "sub" : "url") +
                " is not an rtsp:// or rtsps:// address";
        return false;
      }
      // Called only for its check: the combined address is dropped, and the list keeps url and
      // user apart. When the list gives no user, the check passes even if the address names one.
      std::string withUser;
      if (!WithCameraUser(*url, camera.user, withUser)) {
        error = where + owner + "user is given twice: in the list and in the address";
        return false;
      }
    }
    if (camera.name.empty()) camera.name = PathOf(camera.url);
    // Done before the duplicate test, so names that differ only in a tab and a space count as the
    // same name.
    for (char& ch : camera.name)
      if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';  // one line on the tile
    if (!names.insert(camera.name).second) {
      error = where + owner + "the name '" + camera.name + "' is taken by another camera";
      return false;
    }
    if (!passwordFile.empty()) {
      if (camera.user.empty()) {
        error = where + owner + "password_file without a user";
        return false;
      }
      std::filesystem::path file(passwordFile);
      // With the list at "cams/list.toml", "pw.txt" is read from "cams/pw.txt". A list path
      // without a folder leaves the name relative to the working directory.
      if (file.is_relative() && !folder.empty()) file = folder / file;
      if (!ReadBoundedPasswordFile(file.string(),
                                   "password_file of camera " + std::to_string(k + 1),
                                   camera.password, error))
        return false;
    }
    list.cameras.push_back(std::move(camera));
  }
  return true;
}

bool ReadCameraList(const std::string& path, CameraList& list, std::string& error) {
  const std::string refused = "cannot read --cameras '" + path + "': ";
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    error = refused + (ec ? ec.message() : std::string("no such file"));
    return false;
  }
  // Opening or reading a pipe or device could block or never end. status() follows symbolic links,
  // so a link to a regular file passes.
  if (!std::filesystem::is_regular_file(status)) {
    error = refused + "not a regular file";
    return false;
  }
  // Cleared so that an older error is not reported as the reason; the stream can also fail without
  // setting it, hence the fallback texts.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = refused + (errno != 0 ? std::strerror(errno) : "cannot open it");
    return false;
  }
  // One byte more than the limit, so that an oversized file shows itself without being read whole:
  // a file of exactly 262144 bytes passes, and anything longer fills all 262145. A shorter file
  // sets eofbit and failbit but not badbit, which is why only bad() is tested.
  std::string text(kMostCameraListBytes + 1, '\0');
  file.read(&text[0], std::streamsize(text.size()));
  if (file.bad()) {
    error = refused + (errno != 0 ? std::strerror(errno) : "read failed");
    return false;
  }
  // Cuts off the zero bytes that the read did not fill, before the size test and the parser see
  // them.
  text.resize(size_t(file.gcount()));
  if (text.size() > kMostCameraListBytes) {
    error = refused + "larger than " + std::to_string(kMostCameraListBytes / 1024) + " KB";
    return false;
  }
  return ParseCameraList(text, path, list, error);
}

}  // namespace Host
}  // namespace Orva
