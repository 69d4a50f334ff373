#define FUSE_USE_VERSION 31
#include "host/mount/fuse_fs.h"

#include <fuse3/fuse.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "host/files/spawn.h"
#include "host/mount/mount_desk.h"

extern char** environ;

namespace zirn::host::mount {
namespace {

constexpr char kFsName[] = "zirn";
const time_t kStarted = time(nullptr);

struct Context {
  MountDesk* desk;
  bool allowDelete;
};

Context& Here() { return *static_cast<Context*>(fuse_get_context()->private_data); }

// An open file: a card file's reader, or a thumbnail's PNG.
struct Handle {
  std::unique_ptr<Reader> reader;
  std::shared_ptr<const std::vector<uint8_t>> png;
};

// The user who mounted owns everything.
const uid_t kOwner = getuid();
const gid_t kGroup = getgid();

void FillStat(const Node& node, uint32_t size, struct stat* st) {
  *st = {};
  st->st_uid = kOwner;
  st->st_gid = kGroup;
  st->st_mtime = st->st_ctime = st->st_atime = node.time;
  if (node.kind == Node::kFolder) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = size;
    st->st_blocks = (static_cast<off_t>(size) + 511) / 512;
  }
  st->st_blksize = 64 * 1024;
}

// The node at path in the card as last read: 0, or -errno.
int Look(const char* path, std::shared_ptr<const CardTree>* tree, int32_t* node) {
  *tree = Here().desk->Card();
  if (!*tree) return -ENODEV;
  *node = (*tree)->Find(path);
  return *node < 0 ? -ENOENT : 0;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::shared_ptr<const CardTree> tree;
  int32_t node = -1;
  const int looked = Look(path, &tree, &node);
  if (looked == -ENODEV && std::strcmp(path, "/") == 0) {
    // The mount point stays a folder while the camera is away.
    Node top;
    top.time = kStarted;
    FillStat(top, 0, st);
    return 0;
  }
  if (looked != 0) return looked;
  const Node& n = tree->At(node);
  uint32_t size = n.size;
  if (n.kind == Node::kThumbnail) {
    // Its size is known once it is made.
    std::shared_ptr<const std::vector<uint8_t>> png;
    if (int e = Here().desk->Thumbnail(tree, node, &png); e != 0) return e;
    size = static_cast<uint32_t>(png->size());
  }
  FillStat(n, size, st);
  return 0;
}

// Entries are numbered (".", "..", then the folder's own): the kernel asks
// from an entry on, and each is given with its attributes, so that a listing
// such as `ls -l` needs no look-up of its own for every file.
int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
            fuse_readdir_flags) {
  std::shared_ptr<const CardTree> tree;
  int32_t node = -1;
  if (int e = Look(path, &tree, &node); e != 0) return e;
  const Node& folder = tree->At(node);
  if (folder.kind != Node::kFolder) return -ENOTDIR;
  const auto plain = static_cast<fuse_fill_dir_flags>(0);
  const off_t count = static_cast<off_t>(folder.children.size()) + 2;
  for (off_t at = std::max<off_t>(offset, 0); at < count; ++at) {
    if (at < 2) {
      if (fill(buffer, at == 0 ? "." : "..", nullptr, at + 1, plain) != 0) break;
      continue;
    }
    const int32_t id = folder.children[static_cast<size_t>(at - 2)];
    const Node& child = tree->At(id);
    uint32_t size = child.size;
    if (child.kind == Node::kThumbnail) {
      // Made as its folder is first listed: only the pictures the camera
      // gives a thumbnail for have one, and each is listed with its size.
      std::shared_ptr<const std::vector<uint8_t>> png;
      const int e = Here().desk->Thumbnail(tree, id, &png);
      if (e == -ENOENT) continue;
      if (e != 0) return e;
      size = static_cast<uint32_t>(png->size());
    }
    struct stat st {};
    FillStat(child, size, &st);
    if (fill(buffer, child.name.c_str(), &st, at + 1, FUSE_FILL_DIR_PLUS) != 0) break;
  }
  return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
  std::shared_ptr<const CardTree> tree;
  int32_t node = -1;
  if (int e = Look(path, &tree, &node); e != 0) return e;
  if (tree->At(node).kind != Node::kFolder) return -ENOTDIR;
  // A folder changes only when the card is read anew: the kernel may keep
  // its entries (it is told to forget them when the camera goes, and drops
  // them itself after an unlink).
  fi->cache_readdir = 1;
  fi->keep_cache = 1;
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) return -EROFS;
  std::shared_ptr<const CardTree> tree;
  int32_t node = -1;
  if (int e = Look(path, &tree, &node); e != 0) return e;
  auto handle = std::make_unique<Handle>();
  const Node& n = tree->At(node);
  if (n.kind == Node::kFolder) return -EISDIR;
  const int e = n.kind == Node::kThumbnail ? Here().desk->Thumbnail(tree, node, &handle->png)
                                           : Here().desk->Open(tree, node, &handle->reader);
  if (e != 0) return e;
  fi->fh = reinterpret_cast<uint64_t>(handle.release());
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  Handle& handle = *reinterpret_cast<Handle*>(fi->fh);
  if (handle.reader) {
    const ssize_t n = Here().desk->Read(*handle.reader, buffer, size, offset);
    return static_cast<int>(n);
  }
  const std::vector<uint8_t>& png = *handle.png;
  if (offset < 0) return -EINVAL;
  if (static_cast<size_t>(offset) >= png.size()) return 0;
  const size_t count = std::min(size, png.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, png.data() + offset, count);
  return static_cast<int>(count);
}

int Release(const char*, fuse_file_info* fi) {
  std::unique_ptr<Handle> handle(reinterpret_cast<Handle*>(fi->fh));
  Here().desk->Release(std::move(handle->reader));
  return 0;
}

int Unlink(const char* path) {
  if (!Here().allowDelete) return -EROFS;
  std::shared_ptr<const CardTree> tree;
  int32_t node = -1;
  if (int e = Look(path, &tree, &node); e != 0) return e;
  return Here().desk->Delete(tree, node);
}

int StatFs(const char*, struct statvfs* st) {
  *st = {};
  st->f_bsize = st->f_frsize = 4096;
  st->f_namemax = 255;
  if (std::shared_ptr<const CardTree> tree = Here().desk->Card()) {
    uint64_t bytes = 0;
    for (const PictureInfo& p : tree->Pictures()) bytes += p.size;
    st->f_blocks = (bytes + 4095) / 4096;
    st->f_files = tree->Pictures().size();
  }
  return 0;
}

// Everything else that would change the card.
int NoPath(const char*) { return -EROFS; }
int NoMode(const char*, mode_t) { return -EROFS; }
int NoTwo(const char*, const char*) { return -EROFS; }

void* Init(fuse_conn_info*, fuse_config* cfg) {
  // The tree changes only when the card is read anew: the kernel may keep
  // what it was told for a second.
  cfg->entry_timeout = 1.0;
  cfg->attr_timeout = 1.0;
  cfg->negative_timeout = 1.0;
  return fuse_get_context()->private_data;
}

fuse_operations Operations() {
  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.unlink = Unlink;
  ops.statfs = StatFs;
  ops.rmdir = NoPath;
  ops.mkdir = NoMode;
  ops.rename = [](const char*, const char*, unsigned) { return -EROFS; };
  ops.symlink = NoTwo;
  ops.link = NoTwo;
  ops.chmod = [](const char*, mode_t, fuse_file_info*) { return -EROFS; };
  ops.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return -EROFS; };
  ops.truncate = [](const char*, off_t, fuse_file_info*) { return -EROFS; };
  ops.create = [](const char*, mode_t, fuse_file_info*) { return -EROFS; };
  ops.mknod = [](const char*, mode_t, dev_t) { return -EROFS; };
  ops.write = [](const char*, const char*, size_t, off_t, fuse_file_info*) { return -EROFS; };
  ops.utimens = [](const char*, const timespec*, fuse_file_info*) { return -EROFS; };
  return ops;
}

// The mount table's line for dir, as /proc/self/mountinfo gives it: its
// file system type ("fuse.zirn"), or "" when nothing is mounted there.
std::string MountType(const std::string& dir) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, type;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, word;
    fields >> id >> parent >> device >> root >> point;
    // Optional fields, then "-", then the type.
    while (fields >> word && word != "-") {}
    std::string fsType;
    fields >> fsType;
    // The table escapes a space as \040: names with such characters are
    // compared in that form.
    std::string escaped;
    for (char c : dir) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
        escaped += octal;
      } else {
        escaped += c;
      }
    }
    if (point == escaped) type = fsType;  // the last mount there is the one seen
  }
  return type;
}

}  // namespace

std::string MountedAt(const std::string& dir) {
  const std::string type = MountType(dir);
  struct stat st {};
  const bool reachable = stat(dir.c_str(), &st) == 0;
  const int e = reachable ? 0 : errno;
  if (type == std::string("fuse.") + kFsName) {
    if (e == ENOTCONN) return dir + " is a stale zirn mount: fusermount3 -u " + dir;
    return dir + " is a zirn mount already (another zirn mount runs there)";
  }
  if (e == ENOTCONN)
    return dir + " is a stale mount of " + (type.empty() ? "another file system" : type) +
           ": fusermount3 -u " + dir;
  return "";
}

FuseMount::FuseMount(MountDesk& desk, bool allowDelete) : desk_(desk), allowDelete_(allowDelete) {}

FuseMount::~FuseMount() {
  if (loop_.joinable()) loop_.join();
  if (fuse_ != nullptr) {
    if (mounted_) fuse_unmount(fuse_);
    fuse_destroy(fuse_);
  }
}

std::string FuseMount::Mount(const std::string& dir) {
  dir_ = dir;
  static Context context;
  context = {&desk_, allowDelete_};
  std::string options = std::string("fsname=") + kFsName + ",subtype=" + kFsName;
  if (!allowDelete_) options += ",ro";
  std::vector<std::string> words = {"zirn", "-o", options};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const fuse_operations ops = Operations();
  fuse_ = fuse_new(&args, &ops, sizeof ops, &context);
  fuse_opt_free_args(&args);  // what libfuse added to them while it parsed
  if (fuse_ == nullptr) return "libfuse could not start a file system";
  if (fuse_mount(fuse_, dir.c_str()) != 0)
    return "cannot mount on " + dir + " (is /dev/fuse there, and fusermount3 installed?)";
  mounted_ = true;
  return "";
}

void FuseMount::Start(std::function<void()> ended) {
  loop_ = std::thread([this, ended = std::move(ended)] {
    fuse_loop_mt(fuse_, 0);
    loopEnded_ = true;
    ended();
  });
}

void FuseMount::Forget(const CardTree& tree) {
  if (!mounted_ || loopEnded_) return;
  // Deepest first, the top last: a path the kernel never looked at is no error.
  std::vector<std::string> paths;
  std::vector<int32_t> todo = {CardTree::kRoot};
  while (!todo.empty()) {
    const int32_t id = todo.back();
    todo.pop_back();
    paths.push_back(tree.PathOf(id));
    for (int32_t child : tree.At(id).children) todo.push_back(child);
  }
  for (auto path = paths.rbegin(); path != paths.rend(); ++path)
    fuse_invalidate_path(fuse_, path->c_str());
}

bool FuseMount::Detach() {
  if (!mounted_) return true;
  fuse_exit(fuse_);
  if (geteuid() == 0) {
    umount2(dir_.c_str(), MNT_DETACH);
  } else {
    pid_t pid = -1;
    if (SpawnProgram({"fusermount3", "-u", "-z", "-q", dir_}, {}, &pid) == 0) WaitForProgram(pid);
  }
  // The loop ends as the kernel lets the connection go: at once, or when the
  // last open file is closed.
  for (int i = 0; i < 60 && !loopEnded_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return loopEnded_;
}

}  // namespace zirn::host::mount
