// The Linux Wi-Fi sequence (nmcli, then iw dev and each interface's link), with
// stand-in nmcli and iw scripts first on PATH; no network involved.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/tools.hpp"
#include "run_coroutine.hpp"
#include "support/env.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tarvo::platform::ProcessStop;
using tarvo::platform::wifi_report;

namespace {

const char* kIwDev = "phy#0\n\tInterface -x\n\t\ttype managed\n\tInterface wlan0\n\t\ttype managed\n";
const char* kIwLink = "Connected to aa:bb:cc:dd:ee:ff (on wlan0)\n\tSSID: Attic\n\tfreq: 2437\n\tsignal: -61 dBm\n";
const char* kAtticReport = "SSID : Attic\nBSSID : aa:bb:cc:dd:ee:ff\nChannel : 6\nSignal : 65%\n";

class WifiSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvo-wifi-seq-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* p = std::getenv("PATH");
    old_path_ = p ? p : "";
    // The tools the scripts use live in the system directories only.
    tarvo::test::set_env("PATH", dir_.string() + ":/usr/bin:/bin");
  }
  void TearDown() override {
    tarvo::test::set_env("PATH", old_path_);
    fs::remove_all(dir_);
  }

  // A stand-in tool that writes its name and arguments to the call log, then runs `body`.
  void tool(const std::string& name, const std::string& body) {
    auto p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\necho \"" << name << " $*\" >> " << calls_file().string() << "\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  // Prints `text` when the arguments are `args`.
  static std::string on(const std::string& args, const std::string& text) {
    return "[ \"$*\" = \"" + args + "\" ] && printf '%s' '" + text + "'\n";
  }
  fs::path calls_file() const { return dir_ / "calls"; }
  std::string calls() const {
    std::ifstream in(calls_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  std::string old_path_;
};

}  // namespace

TEST_F(WifiSequence, NmcliFirstThenIwLinkOfEachInterface) {
  const std::string nmcli_args = "-t -f IN-USE,SSID,BSSID,CHAN,SIGNAL device wifi list --rescan no";
  struct Case {
    const char* name;
    std::string nmcli;  // script body; empty: no nmcli on PATH
    std::string iw;     // likewise
    std::string report;
    std::string calls;
  };
  const Case cases[] = {
      {"nmcli in use", "printf '*:Home:12\\\\:34:36:85\\n'", on("dev", kIwDev),
       "SSID : Home\nBSSID : 12:34\nChannel : 36\nSignal : 85%\n", "nmcli " + nmcli_args + "\n"},
      // An interface name that reads as an option never reaches iw's command line.
      {"nmcli none in use", "printf ' :Other:ab:6:50\\n'", on("dev", kIwDev) + on("dev wlan0 link", kIwLink),
       kAtticReport, "nmcli " + nmcli_args + "\niw dev\niw dev wlan0 link\n"},
      {"no nmcli", "", on("dev", kIwDev) + on("dev wlan0 link", kIwLink), kAtticReport,
       "iw dev\niw dev wlan0 link\n"},
      {"not connected", "", on("dev", kIwDev) + on("dev wlan0 link", "Not connected.\n"), "",
       "iw dev\niw dev wlan0 link\n"},
      {"no tools", "", "", "", ""},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "nmcli");
    fs::remove(dir_ / "iw");
    fs::remove(calls_file());
    if (!c.nmcli.empty()) tool("nmcli", c.nmcli);
    if (!c.iw.empty()) tool("iw", c.iw);
    EXPECT_EQ(tarvo_test::run(wifi_report()), c.report) << c.name;
    EXPECT_EQ(calls(), c.calls) << c.name;
  }
}

TEST_F(WifiSequence, StopEndsTheSequence) {
  auto pidfile = dir_ / "nmcli.pid";
  tool("nmcli", "echo $$ > " + pidfile.string() + "; exec sleep 30");
  tool("iw", on("dev", kIwDev) + on("dev wlan0 link", kIwLink));
  // Every run asks for the stop signal once; it fires once nmcli has started.
  int asked = 0;
  ProcessStop stop = [&asked, pidfile]() -> asio::awaitable<void> {
    ++asked;
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (!fs::exists(pidfile) || fs::file_size(pidfile) == 0) {
      t.expires_after(std::chrono::milliseconds(10));
      co_await t.async_wait(asio::use_awaitable);
    }
  };
  EXPECT_EQ(tarvo_test::run(wifi_report(stop)), "");
  EXPECT_EQ(asked, 1) << "a tool was started after the stop";
  EXPECT_EQ(calls(), "nmcli -t -f IN-USE,SSID,BSSID,CHAN,SIGNAL device wifi list --rescan no\n");
}
