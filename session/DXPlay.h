#pragma once
// The session component: one room at a time on top of the LAN session engine, with the players
// of that room and four events, all delivered on the user-interface thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "platform/net/session.h"
#include "platform/toolkit/Errors.h"
#include "session/Room.h"

class TDXPlayForm;

class EDXPlayError : public Exception {
 public:
  using Exception::Exception;
};

struct TDXPlayPlayer {
  std::uint32_t ID = 0;
  std::string Name;  // Windows-1251; empty for a player that entered without a name
  bool IsRemote = true;
};

class TDXPlay : public QObject {
  Q_OBJECT
 public:
  explicit TDXPlay(QObject* parent = nullptr);
  ~TDXPlay() override;

  // Settings.
  QString GUID = QString::fromLatin1(zv::session::kApplicationGuidText);
  int MaxPlayers = 0;
  zv::net::options Options;  // engine tunables (tests move the discovery port, shorten times)

  // Shows a new connection wizard, then creates the own player in the room it opened.
  void Open();
  // Leaves the room: the others see the own player go; no event of that room follows here.
  void Close();
  // Size below 4: EDXPlayError. To the own ID: OnMessage at once, inside the call.
  void SendData(std::uint32_t ToID, const void* Data, int DataSize);

  bool Opened() const { return OwnPlayer != nullptr; }
  const std::vector<zv::net::provider_info>& Providers() const;
  zv::net::guid SessionInstance() const;  // the open room's instance; null when closed

  // The own player first, then the players present at Open, then arrivals in order.
  std::vector<std::unique_ptr<TDXPlayPlayer>> Players;
  TDXPlayPlayer* OwnPlayer = nullptr;
  std::string ProviderName, SessionName;

  std::function<void(TDXPlay* Sender)> OnOpen;
  std::function<void(TDXPlay* Sender, TDXPlayPlayer* Player)> OnAddPlayer;
  std::function<void(TDXPlay* Sender, TDXPlayPlayer* Player)> OnDeletePlayer;
  std::function<void(TDXPlay* Sender, TDXPlayPlayer* From, const void* Data, int DataSize)>
      OnMessage;

  // How Open runs its wizard: shows it modally. Tests may replace it with code that completes
  // the wizard's fields (Connection, PlayerName, Tag, ...) without a screen.
  std::function<void(TDXPlayForm& Wizard)> RunWizard;

 private:
  // A slice of the event queue: the window paints and takes input between two slices, however
  // fast a member sends.
  static constexpr int kSliceEvents = 512;
  static constexpr std::chrono::milliseconds kSliceTime{8};

  TDXPlayPlayer* FindPlayer(std::uint32_t id) const;
  // Posts one Drain, unless one is posted already. Safe on the engine's thread.
  void ScheduleDrain();
  // Takes the waiting events of the room, in order, on the user-interface thread, for at most
  // one slice; what is left waits for the next Drain, behind whatever else the window has to do.
  void Drain();
  void Dispatch(const zv::net::event& e);
  void RetireClosedPlayers();

  std::unique_ptr<zv::net::session> session_;
  std::atomic<bool> drain_posted_ = false;  // a Drain waits in the event queue
  unsigned generation_ = 0;                 // changes with every Close: stale loops and events stop
  bool opening_ = false;                    // Open fires the room's first events itself
  int depth_ = 0;                           // nesting of event handlers
  std::vector<std::unique_ptr<TDXPlayPlayer>> retired_;  // players of a room closed in a handler
};
