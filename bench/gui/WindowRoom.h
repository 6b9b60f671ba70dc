#pragma once
// The real chat window (offscreen) hosting a room, with other members as processes: the way a
// user's window meets its room. Each arrival of a record at the window can be timed.
#include <QApplication>
#include <QCoreApplication>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/Identity.h"
#include "bench/Process.h"
#include "bench/room/ChildMember.h"
#include "bench/room/EngineRoom.h"
#include "chat/Main.h"
#include "platform/toolkit/Application.h"
#include "session/DXPlay.h"
#include "session/DXPlayFm.h"

namespace zv::bench {

// QApplication and the program's application object, offscreen unless told otherwise.
class window_application {
 public:
  window_application() : qt_((offscreen(), argc_), argv_) {
    application_.Title = QStringLiteral("Звенира");
    application_.ErrorBoxSink = [](const QString& text) {
      std::fprintf(stderr, "window: error box: %s\n", text.toUtf8().constData());
    };
  }

 private:
  static void offscreen() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  int argc_ = 1;
  char name_[16] = "zvenira-bench";
  char* argv_[2] = {name_, nullptr};
  QApplication qt_;
  TApplication application_;
};

class window_room {
 public:
  window_room() : opts_(bench_room_options()) {
    MyFace = 1;
    MyNick = "bench";
    window_.DXPlay1->RunWizard = [this](TDXPlayForm& w) {
      // What a completed wizard hands over: a room created through the engine.
      auto s = net::session::create(net::lan_provider_id, opts_);
      net::create_room_params params;
      params.application = chat_application();
      params.name = "window";
      if (s->create_room(params).get().code != net::status::ok) return;
      w.Connection = std::move(s);
      w.SessionName = "window";
      w.PlayerName = "window";
      w.Tag = 1;
    };
    window_.Button2Click();
    if (!window_.DXPlay1->Opened()) throw std::runtime_error("the window did not open its room");
    // Every record that reaches the window passes here on its way to the chat window's handler.
    window_.DXPlay1->OnMessage = [this](TDXPlay* s, TDXPlayPlayer* from, const void* data,
                                        int size) {
      window_.DXPlay1Message(s, from, data, size);
      if (on_record) on_record(static_cast<const std::uint8_t*>(data), size);
    };
  }
  ~window_room() {
    for (auto& p : members_) p->close_in();
    window_.Button3Click();
  }

  TMainForm& window() { return window_; }
  std::size_t history() const { return window_.MessageHistory->Count(); }

  // A zvenira-peer member (stdin piped: it says what it is told); waits until the window lists it.
  child_process& add_peer(const std::string& name) {
    return add({peer_binary_beside_us(), "join", "--room", room(), "--name", name, "--port", port(),
                "--loopback-only"});
  }
  // Any other member process (its standard input piped).
  child_process& add(std::vector<std::string> argv, bool read_output = false) {
    members_.push_back(std::make_unique<child_process>(
        argv, child_process::io{.pipe_in = true, .pipe_out = read_output}));
    const std::size_t want = members_.size() + 1;
    if (!pump_until([&] { return window_.DXPlay1->Players.size() == want; },
                    std::chrono::seconds(30)))
      throw std::runtime_error("a member did not arrive in the window's room");
    return *members_.back();
  }
  std::string room() const { return window_.DXPlay1->SessionInstance().to_string(); }
  std::string port() const { return std::to_string(opts_.discovery_port); }

  // Runs the window's event loop until the condition holds or the time is up.
  template <typename Pred>
  bool pump_until(Pred done, std::chrono::milliseconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    while (!done()) {
      if (clock_type::now() >= deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QCoreApplication::sendPostedEvents();
    }
    return true;
  }
  // Runs the event loop until the history has not grown for `quiet`.
  void settle(std::chrono::milliseconds quiet) {
    auto last = history();
    auto since = clock_type::now();
    while (clock_type::now() - since < quiet) {
      pump_until([] { return false; }, std::chrono::milliseconds(20));
      if (history() != last) last = history(), since = clock_type::now();
    }
  }

  std::function<void(const std::uint8_t* data, int size)> on_record;

 private:
  net::options opts_;
  TMainForm window_;
  std::vector<std::unique_ptr<child_process>> members_;
};

}  // namespace zv::bench
