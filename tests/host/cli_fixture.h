// Runs the built zirn against the simulated camera, each test in its own home.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "host/session/picture_info.h"
#include "sim/demo_card.h"
#include "sim/sim_camera.h"
#include "tests/host/zirn_run.h"

namespace zirn::test {

class ZirnCli : public ::testing::Test {
 public:
  ZirnResult Zirn(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                  bool terminal = false, const std::string& input = "") {
    return RunZirn(Invocation(std::move(args), std::move(env), terminal, input));
  }
  ZirnRun Invocation(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                     bool terminal = false, const std::string& input = "") {
    ZirnRun run;
    run.args = std::move(args);
    run.env = home_.Env();
    for (auto& [k, v] : env) run.env[k] = v;
    run.terminal = terminal;
    run.input = input;
    return run;
  }
  std::string Path(const std::string& rel) const { return home_.Root() + "/" + rel; }
  // The demo card written to a folder the camera serves (ZIRN_SIM_CARD).
  std::string DemoCardFolder() {
    std::string folder = Path("card");
    EXPECT_TRUE(sim::WriteDemoCard(folder));
    return folder;
  }
  // The card's files as the camera lists them, and zirn with them (the
  // plug-in's extensions list every file of the card).
  static std::vector<sim::CardFile> CardFiles(const std::string& folder) {
    sim::CameraOptions options;
    options.card = folder;
    std::vector<sim::CardFile> out;
    for (const sim::CardFile& f : sim::SimCamera(options).Card())
      if (!f.deleted) out.push_back(f);
    return out;
  }
  // The kind zirn lists a card file as, from its name.
  static std::string KindOf(const sim::CardFile& f) {
    const std::string& p = f.cameraPath;
    if (p.ends_with(".JPG")) return "jpeg";
    if (p.ends_with(".AVI")) return "movie";
    if (p.ends_with(".CRW")) return "raw";
    if (p.ends_with(".THM")) return "sidecar";
    if (p.ends_with(".WAV")) return "sound";
    return "other";
  }
  static std::string NameOf(const sim::CardFile& f) {
    return f.cameraPath.substr(f.cameraPath.rfind('\\') + 1);
  }
  // How zirn names the card file where two could share a name: "100CANON/IMG_0001.JPG".
  static std::string ShownOf(const sim::CardFile& f) {
    const size_t last = f.cameraPath.rfind('\\');
    const size_t folder = f.cameraPath.rfind('\\', last - 1);
    return f.cameraPath.substr(folder + 1, last - folder - 1) + "/" + NameOf(f);
  }
  // The file time a download gives the card file: the camera's clock reading
  // taken as local time.
  static time_t CameraTime(const sim::CardFile& f) {
    time_t utc = f.date;
    std::tm fields{};
    gmtime_r(&utc, &fields);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    host::PictureInfo info;
    info.dateText = text;
    EXPECT_TRUE(host::ParseCameraDate(&info)) << text;
    return info.localTime;
  }
  static void SetTime(const std::string& path, time_t when) {
    timespec times[2] = {{when, 0}, {when, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  // Files already in out under the names of the card's first two files: the
  // same picture as the first (its size and camera time, other bytes) and
  // another picture, "short", under the second's name.
  struct TakenNames {
    std::string same, other;
  };
  static TakenNames TakeFirstTwoNames(const std::vector<sim::CardFile>& files,
                                      const std::string& out) {
    TakenNames taken{out + "/" + NameOf(files[0]), out + "/" + NameOf(files[1])};
    WriteFile(taken.same, std::string(files[0].size, 'x'));
    SetTime(taken.same, CameraTime(files[0]));
    WriteFile(taken.other, "short");
    return taken;
  }
  // One of the demo card's files, by name: its bytes.
  static std::string DemoBytes(const std::string& name) {
    for (const sim::GeneratedFile& f : sim::DemoFiles(0x3055))
      if (f.name == name) return std::string(f.bytes->begin(), f.bytes->end());
    ADD_FAILURE() << "no " << name << " on the demo card";
    return "";
  }
  // Writes bytes as DCIM/path of the card folder (its folders made), with the
  // file time when: the camera's date of the file.
  static void PutOnCard(const std::string& card, const std::string& path, const std::string& bytes,
                        time_t when) {
    const std::string host = card + "/DCIM/" + path;
    std::filesystem::create_directories(host.substr(0, host.rfind('/')));
    WriteFile(host, bytes);
    struct utimbuf times {
      when, when
    };
    ASSERT_EQ(utime(host.c_str(), &times), 0);
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // No staging folder anywhere under folder.
  static std::vector<std::string> Staging(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& entry : Tree(folder))
      if (entry.find(".zirn-staging-") != std::string::npos) found.push_back(entry);
    return found;
  }

  ZirnHome home_;
};

}  // namespace zirn::test
