// zvenira-bench startup: how long the program takes from its start to the moment the log-in
// wizard is on the screen, against a bare Qt Widgets window started the same way. Both run
// under an Xvfb of our own; the moment is the X server's map event for the window, which this
// benchmark receives as a client watching the root window (no window manager, so every top-level
// window is the root's child).
#include <xcb/xcb.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "bench/Mode.h"
#include "bench/Process.h"
#include "bench/Report.h"
#include "bench/room/Bell.h"

namespace zv::bench {
namespace {

using namespace std::chrono_literals;

// An Xvfb on a display number nobody uses, and our connection to it.
class x_server {
 public:
  x_server() {
    for (display_ = 90; display_ < 200; ++display_)
      if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display_)) &&
          !std::filesystem::exists("/tmp/.X" + std::to_string(display_) + "-lock"))
        break;
    server_ = std::make_unique<child_process>(
        std::vector<std::string>{"/usr/bin/Xvfb", name(), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"},
        child_process::io{.quiet = true});
    const auto deadline = clock_type::now() + 10s;
    while (!connection_) {
      xcb_connection_t* c = xcb_connect(name().c_str(), nullptr);
      if (!xcb_connection_has_error(c)) {
        connection_ = c;
        break;
      }
      xcb_disconnect(c);
      if (clock_type::now() > deadline || !server_->running())
        throw std::runtime_error("Xvfb did not start");
      std::this_thread::sleep_for(20ms);
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
  }
  ~x_server() {
    if (connection_) xcb_disconnect(connection_);
  }
  std::string name() const { return std::string(":").append(std::to_string(display_)); }

  // Waits for a top-level window to be mapped whose title starts with `title` ("" for any);
  // the moment its map event arrived, or nullopt at the deadline.
  std::optional<clock_type::time_point> wait_map(const std::string& title,
                                                 clock_type::time_point deadline) {
    const int fd = xcb_get_file_descriptor(connection_);
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
        const auto at = clock_type::now();
        const bool mapped = (e->response_type & 0x7F) == XCB_MAP_NOTIFY;
        const xcb_window_t window =
            mapped ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
        std::free(e);
        if (mapped && (title.empty() || title_of(window).starts_with(title))) return at;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now())
              .count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }

 private:
  std::string title_of(xcb_window_t window) {
    const auto cookie =
        xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    if (!reply) return "";
    std::string title(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return title;
  }

  int display_ = 90;
  std::unique_ptr<child_process> server_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
};

// Seconds from the start of the program until its window with that title is mapped.
double time_to_map(x_server& x, const std::vector<std::string>& argv, const std::string& folder,
                   const std::string& title) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  setenv("DISPLAY", x.name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const auto t0 = clock_type::now();
  child_process program(argv, {.quiet = true});
  std::filesystem::current_path(previous);
  const auto mapped = x.wait_map(title, t0 + 30s);
  if (!mapped) throw std::runtime_error(argv[0] + " did not show its window in 30 s");
  return std::chrono::duration<double, std::milli>(*mapped - t0).count();
}

int run(const std::vector<std::string>& args) {
  const int runs = args.empty() ? 11 : std::stoi(args[0]);
  const std::string build = own_folder() + "/..";
  const temp_folder folder;  // a working folder as the demo's: pictures, password files, a nick
  const std::string setup = build + "/tools/setup/zvenira-setup";
  for (const auto& step : {"pictures", "passwords", "nick"}) {
    std::vector<std::string> argv{setup, step, folder.path()};
    if (std::string(step) == "nick") argv.push_back("Guest");
    child_process p(argv, {.pipe_in = true, .quiet = true});
    p.write_in(std::string(step) == "passwords" ? "entry\nregistration\nadmin\n" : "demo\n");
    p.close_in();
    if (p.wait_end(60s) != "exited with 0")
      throw std::runtime_error(std::string("zvenira-setup ") + step + " failed");
  }
  x_server x;
  std::vector<double> program, bare;
  for (int i = 0; i < runs + 1; ++i) {  // the first round warms the disk cache and is not counted
    const double p = time_to_map(x, {build + "/app/zvenira"}, folder.path(), "FCon");
    const double b = time_to_map(x, {own_folder() + "/zvenira-bare-window"}, folder.path(), "bare");
    if (i > 0) program.push_back(p), bare.push_back(b);
  }
  const double p50 = percentile(program, 50), b50 = percentile(bare, 50);
  report({"startup_to_login_wizard", {{"runs", double(runs)}}, p50, b50, "ms"});
  report({"startup_bare_window", {{"runs", double(runs)}}, b50, std::nullopt, "ms"});
  report(target{"target_startup_vs_bare_window", p50 / b50, 1.5});
  return 0;
}

ZV_BENCH_MODE("startup", run);

}  // namespace
}  // namespace zv::bench
