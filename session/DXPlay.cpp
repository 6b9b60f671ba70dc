#include "session/DXPlay.h"

#include <algorithm>
#include <utility>

#include <QMetaObject>

#include "platform/toolkit/Application.h"
#include "platform/toolkit/Text.h"
#include "platform/toolkit/Wait.h"
#include "session/DXPlayFm.h"

namespace {

// Keeps the depth of nested event dispatch, so that players removed by a Close made inside a
// handler stay alive until the outermost handler has returned.
class DispatchDepth {
 public:
  explicit DispatchDepth(int& depth) : depth_(depth) { ++depth_; }
  ~DispatchDepth() { --depth_; }
  DispatchDepth(const DispatchDepth&) = delete;
  DispatchDepth& operator=(const DispatchDepth&) = delete;

 private:
  int& depth_;
};

}  // namespace

TDXPlay::TDXPlay(QObject* parent) : QObject(parent) {}

TDXPlay::~TDXPlay() {
  // The engine's thread ends with the session, before this object goes: no wake-up can reach
  // a destroyed component.
  if (session_) session_->close();
  session_.reset();
}

const std::vector<zv::net::provider_info>& TDXPlay::Providers() const {
  return zv::net::providers();
}

zv::net::guid TDXPlay::SessionInstance() const {
  if (!session_) return {};
  const auto room = session_->room();
  return room ? room->instance : zv::net::guid{};
}

TDXPlayPlayer* TDXPlay::FindPlayer(std::uint32_t id) const {
  for (const auto& p : Players)
    if (p->ID == id) return p.get();
  return nullptr;
}

void TDXPlay::Open() {
  Close();
  RetireClosedPlayers();

  std::unique_ptr<zv::net::session> connection;
  std::string player_name;
  int tag = 0;
  {
    auto wizard = std::make_unique<TDXPlayForm>();
    wizard->SessionComponent = this;
    if (RunWizard)
      RunWizard(*wizard);
    else
      wizard->ShowModal();
    tag = wizard->Tag;
    connection = std::move(wizard->Connection);  // taken over whether or not completed
    player_name = wizard->PlayerName;
    ProviderName = wizard->ProviderName;
    SessionName = wizard->SessionName;
  }
  if (tag == 0 || !connection) throw EAbort();

  session_ = std::move(connection);
  const unsigned generation = ++generation_;
  opening_ = true;
  try {
    // Engine thread: only hand over; everything happens on the user-interface thread. The
    // engine's thread ends before this object goes (Close, the destructor).
    session_->set_wakeup([this] { ScheduleDrain(); });

    auto pending = session_->create_player(player_name);
    const zv::net::player_result created = WaitFor(pending);
    if (created.code != zv::net::status::ok || created.id == 0)
      throw EDXPlayError(QStringLiteral("%1 cannot be opened").arg(FromCp1251Visible(SessionName)));

    auto own = std::make_unique<TDXPlayPlayer>();
    own->ID = created.id;
    own->Name = player_name;
    own->IsRemote = false;
    OwnPlayer = own.get();
    Players.push_back(std::move(own));
    for (const zv::net::player_info& p : session_->players()) {
      if (p.id == created.id || FindPlayer(p.id)) continue;
      Players.push_back(std::make_unique<TDXPlayPlayer>(TDXPlayPlayer{p.id, p.name, true}));
    }

    opening_ = false;
    {
      DispatchDepth depth(depth_);
      if (OnOpen) OnOpen(this);
      if (generation == generation_ && OnAddPlayer) OnAddPlayer(this, OwnPlayer);
    }
    RetireClosedPlayers();
  } catch (...) {
    opening_ = false;
    if (generation == generation_) Close();
    throw;
  }
  // Start receiving: whatever arrived while the room was being opened waits in the queue.
  if (generation == generation_) ScheduleDrain();
}

void TDXPlay::Close() {
  if (!session_) return;
  ++generation_;
  opening_ = false;
  // The players may still be in use by a handler that called Close: they go once it returns.
  for (auto& p : Players) retired_.push_back(std::move(p));
  Players.clear();
  OwnPlayer = nullptr;
  std::unique_ptr<zv::net::session> leaving = std::move(session_);
  leaving->close();
  leaving.reset();  // stops the engine's thread; queued wake-ups find no session
  RetireClosedPlayers();
}

void TDXPlay::SendData(std::uint32_t ToID, const void* Data, int DataSize) {
  if (!session_ || !OwnPlayer) return;
  if (DataSize < 4 || !Data) throw EDXPlayError(QStringLiteral("The message form is illegal"));
  if (ToID == OwnPlayer->ID) {
    // Delivered at once, inside this call, without touching the network.
    DispatchDepth depth(depth_);
    if (OnMessage) OnMessage(this, OwnPlayer, Data, DataSize);
  } else {
    session_->send(ToID, std::span(static_cast<const std::uint8_t*>(Data),
                                   static_cast<std::size_t>(DataSize)));
  }
  RetireClosedPlayers();
}

void TDXPlay::ScheduleDrain() {
  // One posted Drain serves every wake-up until it runs: a flood of events costs one wake-up
  // per batch, not one per event.
  if (drain_posted_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this, [this] { RunHandler([this] { Drain(); }); }, Qt::QueuedConnection);
}

void TDXPlay::Drain() {
  // Cleared before the queue is read: an event queued from now on posts the next Drain.
  drain_posted_ = false;
  if (opening_) return;  // Open drains once the room's own events have fired
  const unsigned generation = generation_;
  const auto slice_end = std::chrono::steady_clock::now() + kSliceTime;
  for (int taken = 0; session_ && generation == generation_; ++taken) {
    if (taken == kSliceEvents || std::chrono::steady_clock::now() >= slice_end) {
      // Posted behind what waits already (painting, input, timers), which runs first.
      ScheduleDrain();
      break;
    }
    std::optional<zv::net::event> next = session_->poll();
    if (!next) break;
    Dispatch(*next);
  }
  RetireClosedPlayers();
}

void TDXPlay::Dispatch(const zv::net::event& e) {
  using type = zv::net::event::type;
  DispatchDepth depth(depth_);
  switch (e.what) {
    case type::player_added: {
      if (FindPlayer(e.player)) return;
      Players.push_back(std::make_unique<TDXPlayPlayer>(TDXPlayPlayer{e.player, e.name, true}));
      if (OnAddPlayer) OnAddPlayer(this, Players.back().get());
      return;
    }
    case type::player_removed: {
      TDXPlayPlayer* gone = FindPlayer(e.player);
      if (!gone || gone == OwnPlayer) return;
      const unsigned generation = generation_;
      // Still in Players during the event.
      if (OnDeletePlayer) OnDeletePlayer(this, gone);
      if (generation != generation_) return;  // the handler closed the room
      const auto it = std::find_if(Players.begin(), Players.end(),
                                   [gone](const auto& p) { return p.get() == gone; });
      if (it != Players.end()) {
        retired_.push_back(std::move(*it));
        Players.erase(it);
      }
      return;
    }
    case type::message: {
      if (e.data.size() < 4) return;
      TDXPlayPlayer* from = FindPlayer(e.player);
      if (!from) {
        // The rest of the queue waits for the next round, as after any other error.
        ScheduleDrain();
        throw EDXPlayError(QStringLiteral("The player of specified ID is not found"));
      }
      if (OnMessage) OnMessage(this, from, e.data.data(), static_cast<int>(e.data.size()));
      return;
    }
    case type::host_changed: return;
    case type::rejoined:
      if (OwnPlayer) OwnPlayer->ID = e.player;
      return;
    case type::session_lost: Close(); return;
  }
}

void TDXPlay::RetireClosedPlayers() {
  if (depth_ == 0) retired_.clear();
}
