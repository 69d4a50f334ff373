#include "sim/card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <utility>

#include "sim/jpeg_head.h"

namespace zirn::sim {
namespace fs = std::filesystem;

namespace {

constexpr char kDrive[] = "D:";
constexpr char kDcimPath[] = "D:\\DCIM";
constexpr size_t kMaxCameraPath = 127;
constexpr int kMaxDepth = 8;
constexpr size_t kHeadProbe = 128 * 1024;     // enough for any APP1 segment
constexpr size_t kFirstHeadRead = 16 * 1024;  // a Canon camera's APP1 segment fits in it
constexpr uint64_t kMaxHead = 16ull << 20;    // a thumbnail beyond this is not sent
constexpr size_t kStreamBuffer = 256 * 1024;  // read-ahead of a file being sent
constexpr uint8_t kFiller = 0xFF;             // what a file sent longer than it is goes on with

// A host file open for reading, closed when it goes.
class HostFile {
 public:
  // A FIFO or device put in a file's place opens without waiting (and is
  // then no regular file to read).
  explicit HostFile(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~HostFile() {
    if (fd_ >= 0) close(fd_);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Hands the descriptor over (-1 when not open); the caller closes it.
  int Release() { return std::exchange(fd_, -1); }
  // The size of the regular file now; nullopt when it is none or not open.
  std::optional<uint64_t> Size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }
  // Reads on from out's end until out holds the file's first length bytes or
  // all of a shorter file; false on a read error.
  bool ReadTo(size_t length, std::vector<uint8_t>* out) const {
    size_t have = out->size();
    if (have >= length) return true;
    out->resize(length);
    while (have < length) {
      const ssize_t got = pread(fd_, out->data() + have, length - have, static_cast<off_t>(have));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        out->resize(have);
        return got == 0;
      }
      have += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

// Reads as much of the file's first kHeadProbe bytes as ReadJpegHead looks
// at, so that it makes of out what it makes of all of them: for a camera's
// picture a few KiB in one read, not the whole probe.
bool ReadJpegStart(const HostFile& file, std::vector<uint8_t>* out) {
  out->clear();
  size_t want = kFirstHeadRead;
  while (true) {
    const size_t asked = std::min(want, kHeadProbe);
    if (!file.ReadTo(asked, out)) return false;
    const size_t have = out->size();
    if (have < asked || have >= kHeadProbe) return true;  // the file or the probe ends
    const size_t extent = JpegHeadExtent(out->data(), have);
    if (extent <= have) return true;
    want = std::max(extent, 2 * have);  // a few reads at most, however many segments come first
  }
}

bool Dos83Char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         (c != 0 && std::strchr("_-~!#$%&'()@^`{}", c) != nullptr);
}

// Splits "D:\DCIM\100CANON\IMG_0001.JPG" into the folder path and the name.
bool SplitPath(const std::string& path, std::string* dir, std::string* name) {
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return false;
  *dir = path.substr(0, slash);
  *name = path.substr(slash + 1);
  return !name->empty();
}

}  // namespace

void AppendRecord(uint8_t attribute, uint32_t size, uint32_t date, const std::string& name,
                  std::vector<uint8_t>* out) {
  out->push_back(attribute);
  out->push_back(0);
  for (uint32_t v : {size, date}) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
  }
  out->insert(out->end(), name.begin(), name.end());
  out->push_back(0);
}

std::optional<std::string> Card::CameraName(const std::string& hostName) {
  std::string upper;
  size_t dot = std::string::npos;
  for (size_t i = 0; i < hostName.size(); ++i) {
    char c = hostName[i];
    if (c == '.') {
      if (dot != std::string::npos) return std::nullopt;
      dot = i;
    } else if (!Dos83Char(c)) {
      return std::nullopt;
    }
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  size_t base = dot == std::string::npos ? upper.size() : dot;
  size_t ext = dot == std::string::npos ? 0 : upper.size() - dot - 1;
  if (base == 0 || base > 8 || ext > 3 || (dot != std::string::npos && ext == 0)) {
    return std::nullopt;
  }
  return upper;
}

uint32_t Card::HostFileDate(const std::string& hostPath) {
  std::vector<uint8_t> head;
  if (HostFile file(hostPath); file.IsOpen() && ReadJpegStart(file, &head)) {
    JpegHead jpeg = ReadJpegHead(head.data(), head.size());
    if (jpeg.taken && *jpeg.taken >= 0 && *jpeg.taken <= 0xFFFFFFFFll) {
      return static_cast<uint32_t>(*jpeg.taken);
    }
  }
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0) return 0;
  // The camera's clock runs on local wall-clock time and knows no zone.
  std::tm local{};
  time_t mtime = st.st_mtime;
  if (localtime_r(&mtime, &local) == nullptr) return 0;
  int64_t wall = timegm(&local);
  return wall < 0 || wall > 0xFFFFFFFFll ? 0 : static_cast<uint32_t>(wall);
}

void Card::Scan(const std::string& hostDir, const std::string& cameraPath, int depth,
                Folder* folder) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> files, dirs;
  for (const auto& item : fs::directory_iterator(hostDir, ec)) {
    auto name = CameraName(item.path().filename().string());
    if (!name || cameraPath.size() + 1 + name->size() > kMaxCameraPath) continue;
    std::error_code itemEc;
    if (item.is_directory(itemEc)) {
      dirs.emplace_back(*name, item.path());
    } else if (item.is_regular_file(itemEc)) {
      files.emplace_back(*name, item.path());
    }
  }
  // Sort by host name first, so that of two names that upper-case alike the
  // same one wins every time; then by the camera name.
  auto byHost = [](const auto& a, const auto& b) { return a.second < b.second; };
  auto byName = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::set<std::string> taken;
  for (auto* list : {&files, &dirs}) {
    std::sort(list->begin(), list->end(), byHost);
    std::stable_sort(list->begin(), list->end(), byName);
  }
  for (const auto& [name, path] : files) {
    uint64_t size = fs::file_size(path, ec);
    if (ec || size > 0xFFFFFFFFull || !taken.insert(name).second) continue;
    Entry entry;
    entry.name = name;
    entry.hostPath = path.string();
    entry.size = static_cast<uint32_t>(size);
    entry.date = HostFileDate(entry.hostPath);
    folder->files.push_back(std::move(entry));
  }
  if (depth >= kMaxDepth) return;
  for (const auto& [name, path] : dirs) {
    if (!taken.insert(name).second) continue;
    Folder sub{name, {}, {}};
    Scan(path.string(), cameraPath + "\\" + name, depth + 1, &sub);
    folder->folders.push_back(std::move(sub));
  }
}

Card Card::FromFolder(const std::string& given) {
  Card card;
  // The files are read later, whatever folder the process is in by then.
  std::error_code ec;
  fs::path absolute = fs::absolute(given, ec);
  const std::string folder = ec ? given : absolute.string();
  std::string dcim = folder;
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    std::string name = item.path().filename().string();
    std::error_code itemEc;
    if (CameraName(name) == std::optional<std::string>("DCIM") && item.is_directory(itemEc)) {
      dcim = item.path().string();
      break;
    }
  }
  Scan(dcim, kDcimPath, 0, &card.dcim_);
  return card;
}

void Card::Sort(Folder* folder) {
  std::sort(folder->files.begin(), folder->files.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::sort(folder->folders.begin(), folder->folders.end(),
            [](const Folder& a, const Folder& b) { return a.name < b.name; });
  for (auto& sub : folder->folders) Sort(&sub);
}

Card Card::FromGenerated(const std::vector<GeneratedFile>& files) {
  Card card;
  for (const auto& file : files) {
    Folder* folder = &card.dcim_;
    if (!file.folder.empty()) {
      auto it = std::find_if(folder->folders.begin(), folder->folders.end(),
                             [&](const Folder& f) { return f.name == file.folder; });
      if (it == folder->folders.end()) {
        folder->folders.push_back(Folder{file.folder, {}, {}});
        it = folder->folders.end() - 1;
      }
      folder = &*it;
    }
    Entry entry;
    entry.name = file.name;
    entry.bytes = file.bytes;
    entry.size = static_cast<uint32_t>(file.bytes ? file.bytes->size() : 0);
    entry.date = file.date;
    folder->files.push_back(std::move(entry));
  }
  Sort(&card.dcim_);
  return card;
}

void Card::AppendFolder(const Folder& folder, std::vector<uint8_t>* out) {
  for (const auto& file : folder.files) {
    if (!file.deleted) AppendRecord(kFileRecord, file.size, file.date, file.name, out);
  }
  for (const auto& sub : folder.folders) {
    AppendRecord(kTreeRecord, 0, 0, ".\\" + sub.name, out);
    AppendFolder(sub, out);
    AppendRecord(kTreeRecord, 0, 0, "..", out);
  }
}

std::optional<std::vector<uint8_t>> Card::Listing(const std::string& path) const {
  std::vector<uint8_t> out;
  if (path == kDrive) {
    AppendRecord(kTreeRecord, 0, 0, kDrive, &out);
    AppendRecord(kTreeRecord, 0, 0, ".\\DCIM", &out);
    AppendFolder(dcim_, &out);
    AppendRecord(kTreeRecord, 0, 0, "..", &out);
  } else {
    const Folder* folder = FindFolder(path);
    if (folder == nullptr) return std::nullopt;
    AppendRecord(kTreeRecord, 0, 0, path, &out);
    AppendFolder(*folder, &out);
  }
  AppendRecord(kFileRecord, 0, 0, "", &out);
  return out;
}

const Card::Folder* Card::FindFolder(const std::string& cameraPath) const {
  if (cameraPath.rfind(kDcimPath, 0) != 0) return nullptr;
  const Folder* folder = &dcim_;
  std::string rest = cameraPath.substr(sizeof(kDcimPath) - 1);
  while (!rest.empty()) {
    if (rest[0] != '\\') return nullptr;
    size_t next = rest.find('\\', 1);
    std::string name = rest.substr(1, next == std::string::npos ? std::string::npos : next - 1);
    auto it = std::find_if(folder->folders.begin(), folder->folders.end(),
                           [&](const Folder& f) { return f.name == name; });
    if (it == folder->folders.end()) return nullptr;
    folder = &*it;
    rest = next == std::string::npos ? std::string() : rest.substr(next);
  }
  return folder;
}

const Card::Entry* Card::FindEntry(const std::string& cameraPath) const {
  std::string dir, name;
  if (!SplitPath(cameraPath, &dir, &name)) return nullptr;
  const Folder* folder = FindFolder(dir);
  if (folder == nullptr) return nullptr;
  for (const auto& file : folder->files) {
    if (file.name == name && !file.deleted) return &file;
  }
  return nullptr;
}

Card::Entry* Card::FindEntry(const std::string& cameraPath) {
  return const_cast<Entry*>(static_cast<const Card*>(this)->FindEntry(cameraPath));
}

FileStream::FileStream(std::shared_ptr<const std::vector<uint8_t>> bytes)
    : bytes_(std::move(bytes)), left_(static_cast<uint32_t>(bytes_->size())) {}

FileStream::FileStream(std::FILE* file, uint32_t size)
    : file_(file), buffer_(new char[kStreamBuffer]), left_(size) {
  // Large reads from the host file, small pieces to the host: one system call
  // serves many bulk reads. The buffer is given explicitly: glibc ignores the
  // size when setvbuf gets no buffer, and keeps one of the file's block size,
  // which a 4 KiB bulk read then bypasses with a read of its own.
  std::setvbuf(file_, buffer_.get(), _IOFBF, kStreamBuffer);
}

FileStream::~FileStream() {
  if (file_ != nullptr) std::fclose(file_);
}

bool FileStream::Take(uint8_t* out, uint32_t length) {
  if (length > Left()) return false;
  const uint32_t fromFile = std::min(length, left_);
  if (bytes_) {
    std::memcpy(out, bytes_->data() + offset_, fromFile);
  } else if (std::fread(out, 1, fromFile, file_) != fromFile) {
    return false;
  }
  std::memset(out + fromFile, kFiller, length - fromFile);
  offset_ += fromFile;
  left_ -= fromFile;
  extra_ -= length - fromFile;
  return true;
}

void FileStream::ChangeLength(int64_t delta) {
  const int64_t wanted = std::clamp<int64_t>(int64_t{left_} + extra_ + delta, 0, 0xFFFFFFFF);
  if (wanted <= left_) {
    left_ = static_cast<uint32_t>(wanted);
    extra_ = 0;
  } else {
    extra_ = static_cast<uint32_t>(wanted - left_);
  }
}

std::unique_ptr<FileStream> Card::OpenFile(const std::string& cameraPath) const {
  const Entry* entry = FindEntry(cameraPath);
  if (entry == nullptr) return nullptr;
  if (entry->bytes) return std::make_unique<FileStream>(entry->bytes);
  // The size is the file's as it is now: the camera sends what the card holds.
  HostFile host(entry->hostPath);
  const std::optional<uint64_t> size = host.Size();
  if (!size || *size > 0xFFFFFFFFull) return nullptr;
  const int fd = host.Release();
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<FileStream>(file, static_cast<uint32_t>(*size));
}

bool Card::ReadHead(const std::string& cameraPath, std::vector<uint8_t>* out) const {
  const Entry* entry = FindEntry(cameraPath);
  if (entry == nullptr) return false;
  if (entry->bytes) {
    const auto& bytes = *entry->bytes;
    uint64_t length = ThumbnailHeadLength(ReadJpegHead(bytes.data(), bytes.size()), bytes.size());
    out->assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    return true;
  }
  HostFile file(entry->hostPath);
  const std::optional<uint64_t> size = file.Size();
  if (!size || !ReadJpegStart(file, out)) return false;
  uint64_t length = ThumbnailHeadLength(ReadJpegHead(out->data(), out->size()), *size);
  if (length > kMaxHead) length = 0;
  if (length > out->size() && !file.ReadTo(static_cast<size_t>(length), out)) return false;
  if (out->size() < length) return false;
  out->resize(static_cast<size_t>(length));
  return true;
}

bool Card::Remove(const std::string& cameraPath, bool removeFromHost) {
  Entry* entry = FindEntry(cameraPath);
  if (entry == nullptr) return false;
  entry->deleted = true;
  if (removeFromHost && !entry->hostPath.empty()) {
    std::error_code ec;
    fs::remove(entry->hostPath, ec);
  }
  return true;
}

void Card::CollectFiles(const Folder& folder, const std::string& path, std::vector<CardFile>* out) {
  for (const auto& file : folder.files) {
    out->push_back(
        CardFile{path + "\\" + file.name, file.hostPath, file.size, file.date, file.deleted});
  }
  for (const auto& sub : folder.folders) CollectFiles(sub, path + "\\" + sub.name, out);
}

std::vector<CardFile> Card::Files() const {
  std::vector<CardFile> out;
  CollectFiles(dcim_, kDcimPath, &out);
  return out;
}

}  // namespace zirn::sim
