// The camera's memory card: a tree of folders under D:\DCIM and the files in
// them, either served from a folder on the host or generated in memory.
//
// The folder given may be the DCIM folder itself (its subfolders, such as
// 100CANON, appear as D:\DCIM\100CANON) or a folder that holds one named DCIM
// (any case), whose siblings are then ignored. Names appear as the camera shows
// them: 8.3, upper case. A file whose name does not fit 8.3 once upper-cased,
// that collides with a name already taken, that is 4 GiB or larger, or whose
// camera path would exceed 127 characters is not on the card; the same holds
// for folders. Within a folder the files come first, then the subfolders, each
// sorted by name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_camera.h"

namespace zirn::sim {

// One file's bytes, handed out piece by piece as the camera sends them, so
// that sending a file never holds more than a small buffer of it. A host file
// is read as it is at the time of each piece.
class FileStream {
 public:
  FileStream(std::shared_ptr<const std::vector<uint8_t>> bytes);
  FileStream(std::FILE* file, uint32_t size);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Bytes not yet handed out.
  uint32_t Left() const { return left_ + extra_; }
  // Copies the next length bytes (at most Left()) to out; false when the
  // file could not give them (it shrank or went away meanwhile).
  bool Take(uint8_t* out, uint32_t length);
  // Before the first Take: sends delta bytes more than the file holds (filler
  // bytes 0xFF after its end), or, when delta is negative, only its first
  // bytes; the length stays within 0 and 4 GiB - 1.
  void ChangeLength(int64_t delta);

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stdio buffer of file_
  uint32_t offset_ = 0;
  uint32_t left_ = 0;   // bytes of the file still to send
  uint32_t extra_ = 0;  // filler bytes to send after them
};

// A generated file, placed under DCIM: folder "100CANON", name "IMG_0001.JPG".
struct GeneratedFile {
  std::string folder;
  std::string name;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  uint32_t date = 0;
};

class Card {
 public:
  Card() = default;
  static Card FromFolder(const std::string& folder);
  static Card FromGenerated(const std::vector<GeneratedFile>& files);

  // The getdir answer for a path: "D:" gives the whole card; "D:\DCIM" or one
  // of its folders gives that subtree, opened by a record that names the path.
  // nullopt when there is no such folder.
  std::optional<std::vector<uint8_t>> Listing(const std::string& path) const;

  // The whole file as a stream; null when the path names no file on the card
  // or the file cannot be opened.
  std::unique_ptr<FileStream> OpenFile(const std::string& cameraPath) const;
  // The file's head as getthumb sends it (see jpeg_head.h). false when the
  // path names no file on the card or the file cannot be read.
  bool ReadHead(const std::string& cameraPath, std::vector<uint8_t>* out) const;

  // Takes the file off the card's listing; with removeFromHost the file on
  // the host goes too. false when the path names no file on the card.
  bool Remove(const std::string& cameraPath, bool removeFromHost);

  std::vector<CardFile> Files() const;

  // The name as the camera shows it, or nullopt when it does not fit 8.3.
  static std::optional<std::string> CameraName(const std::string& hostName);
  // A host file's date as the camera's clock gives it (see CardFile::date).
  static uint32_t HostFileDate(const std::string& hostPath);

 private:
  struct Entry {
    std::string name;
    std::string hostPath;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint32_t size = 0;
    uint32_t date = 0;
    bool deleted = false;
  };
  struct Folder {
    std::string name;
    std::vector<Entry> files;
    std::vector<Folder> folders;
  };

  static void Scan(const std::string& hostDir, const std::string& cameraPath, int depth,
                   Folder* folder);
  static void Sort(Folder* folder);
  static void AppendFolder(const Folder& folder, std::vector<uint8_t>* out);
  const Folder* FindFolder(const std::string& cameraPath) const;
  Entry* FindEntry(const std::string& cameraPath);
  const Entry* FindEntry(const std::string& cameraPath) const;
  static void CollectFiles(const Folder& folder, const std::string& path,
                           std::vector<CardFile>* out);

  Folder dcim_{"DCIM", {}, {}};
};

// Appends one listing record: attribute, a zero byte, u32 size, u32 date, name, NUL.
void AppendRecord(uint8_t attribute, uint32_t size, uint32_t date, const std::string& name,
                  std::vector<uint8_t>* out);

constexpr uint8_t kTreeRecord = 0x80;
constexpr uint8_t kFileRecord = 0x00;

}  // namespace zirn::sim
