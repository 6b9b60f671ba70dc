#pragma once
// One I/O thread for several sessions of one process. Every session given the same pool (through
// options::io) runs its sockets, timers and membership core on the pool's one thread instead of a
// thread of its own; each keeps its own state, its own event queue and its own wake-up of its
// owner, exactly as a session with a thread of its own. Meant for tools that hold many sessions
// in one process (benchmarks, a crowd of bots): a line to everybody then wakes one thread for all
// the receivers here, not one per receiver. The program keeps one session and one thread.
//
// The pool's thread stops once the pool and every session given it are gone. A session's calls
// must not come from the pool's thread (a wake-up callback only says "poll me").
#include <memory>
#include <vector>

#include "platform/net/read_watch.h"

namespace asio {
class io_context;
}

namespace zv::net {

class io_pool {
 public:
  io_pool();  // starts the thread
  ~io_pool();
  io_pool(const io_pool&) = delete;
  io_pool& operator=(const io_pool&) = delete;

  asio::io_context& context();
  read_watch& watch();     // the links' reads on this thread
  bool runs_here() const;  // the caller is the pool's thread

  // Told once the handlers that are queued when it asks have run: the end of the thread's turn
  // (every link that was ready together read), so that a session hands its events over once
  // per turn, and wakes its owner after every session of the thread has handed over.
  class turn_end {
   public:
    virtual void turn_ended() = 0;

   protected:
    ~turn_end() = default;
  };
  // Pool's thread only. Asked again while the turn's ends are being told, it is told again after
  // every end asked before; a session that goes forgets itself first.
  void after_turn(turn_end* t);
  void forget(turn_end* t);

 private:
  void end_turn();

  struct impl;
  std::unique_ptr<impl> impl_;
  std::vector<turn_end*> ending_;  // to be told, in order; null: forgotten meanwhile
};

}  // namespace zv::net
