#pragma once
// Waiting for the session engine on the user-interface thread: the caller blocks, as the room
// calls of the platform do, while timers and painting go on (user input waits until the end).
#include <chrono>
#include <future>

#include <QEventLoop>
#include <QTimer>

template <class T>
T WaitFor(std::future<T>& pending) {
  using namespace std::chrono_literals;
  if (pending.wait_for(0s) != std::future_status::ready) {
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (pending.wait_for(0s) == std::future_status::ready) loop.quit();
    });
    poll.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  return pending.get();
}
