#include "Platform/Services/DynamicLibrary.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace Orva {

const char* const DynamicLibrary::kSuffix = ".so";

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads `size` bytes at `offset` of an open file; false when the file ends
// before them.
bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
  auto* bytes = static_cast<uint8_t*>(out);
  while (size > 0) {
    const ssize_t n = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    bytes += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Whether [offset, offset + size) lies within a file of `fileSize` bytes.
bool Within(uint64_t offset, uint64_t size, uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

// The system's loader maps a library's segments straight from the file and
// touches them while it relocates: a segment that the file does not hold in
// full (a copy cut short) ends the process with SIGBUS instead of failing
// the load. So every table and segment the headers declare is checked to lie
// within the file first. Empty text when the file holds them all.
template <typename Ehdr, typename Phdr, typename Shdr>
std::string CheckElfExtent(int fd, uint64_t fileSize) {
  Ehdr header;
  if (!ReadAt(fd, 0, &header, sizeof header)) return "file ends inside its ELF header";
  if (header.e_phnum > 0 && header.e_phentsize != sizeof(Phdr))
    return "unknown program header size";
  if (header.e_shnum > 0 && header.e_shentsize != sizeof(Shdr))
    return "unknown section header size";
  if (!Within(header.e_phoff, uint64_t(header.e_phnum) * sizeof(Phdr), fileSize))
    return "file ends inside its program headers";
  if (!Within(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Shdr), fileSize))
    return "file ends inside its section headers";
  std::vector<Phdr> segments(header.e_phnum);
  if (!segments.empty() &&
      !ReadAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Phdr)))
    return "file ends inside its program headers";
  for (const Phdr& segment : segments)
    if (!Within(segment.p_offset, segment.p_filesz, fileSize))
      return "file ends inside a segment it declares";
  std::vector<Shdr> sections(header.e_shnum);
  if (!sections.empty() &&
      !ReadAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Shdr)))
    return "file ends inside its section headers";
  for (const Shdr& section : sections)
    if (section.sh_type != SHT_NOBITS && !Within(section.sh_offset, section.sh_size, fileSize))
      return "file ends inside a section it declares";
  return std::string();
}

// Empty text for a file that holds everything its ELF headers declare, and
// for files that are no ELF files of this machine's word size and byte
// order (the system's loader refuses those with a reason of its own).
std::string CheckFileExtent(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();  // the loader says why
  std::string problem;
  struct stat info;
  unsigned char ident[EI_NIDENT];
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ReadAt(fd, 0, ident, 4) &&
      std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (!ReadAt(fd, 0, ident, sizeof ident)) {
      problem = "file ends inside its ELF header";
    } else if (ident[EI_DATA] ==
               (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB)) {
      if (ident[EI_CLASS] == ELFCLASS64)
        problem = CheckElfExtent<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(fd, size);
      else if (ident[EI_CLASS] == ELFCLASS32)
        problem = CheckElfExtent<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(fd, size);
    }
  }
  close(fd);
  return problem;
}

}  // namespace

bool DynamicLibrary::ListFiles(const std::string& dir, std::vector<std::string>& paths) {
  paths.clear();
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(dir.c_str(), nullptr), std::free);
  DIR* listing = resolved ? opendir(resolved.get()) : nullptr;
  if (listing == nullptr) return false;
  const std::string base(resolved.get());
  while (const dirent* item = readdir(listing)) {
    const std::string name(item->d_name);
    if (!EndsWith(name, kSuffix)) continue;
    const std::string path = base + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    paths.push_back(path);
  }
  closedir(listing);
  std::sort(paths.begin(), paths.end());
  return true;
}

void* DynamicLibrary::Open(const std::string& path, std::string& error) {
  error = CheckFileExtent(path);
  if (!error.empty()) return nullptr;
  // RTLD_LOCAL keeps one plug-in's symbols from resolving another's.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = reason ? reason : "cannot be loaded";
  }
  return library;
}

void* DynamicLibrary::Symbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void DynamicLibrary::Close(void* library) {
  if (library) dlclose(library);
}

}  // namespace Orva
