// zvenira-bench history: the cost of one received line in the chat window (append to the
// history and redraw the view) at growing history sizes, and the memory an entry takes.
#include <QApplication>
#include <QPainter>

#include <chrono>
#include <string>
#include <vector>

#include "bench/Mode.h"
#include "bench/Report.h"
#include "chat/History.h"
#include "chat/Main.h"
#include "platform/toolkit/Image.h"
#include "platform/toolkit/ImageList.h"

namespace {

QImage Background() {
  QImage image(747, 415, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(image.rect(), QColor(30, 60, 90));
  for (int y = 0; y < image.height(); y += 8)
    p.fillRect(0, y, image.width(), 3, QColor(40, 80, 120));
  return image;
}

void Dress(TMainForm& form) {
  for (int i = 0; i < 35; ++i) {
    QImage face(68, 68, QImage::Format_RGB32);
    face.fill(QColor::fromHsv(i * 10, 200, 220));
    form.ImageList1->Add(face, Qt::magenta);
  }
  form.Image1->SetPicture(Background());
}

// Median time of `samples` appended lines, each appended and drawn, in microseconds.
double AppendRedraw(std::size_t entries, int samples) {
  TMainForm form;
  Dress(form);
  const std::string text(60, 'x');
  while (form.MessageHistory->Count() + samples < entries)
    form.MessageHistory->Add(7, text, "filler");
  std::vector<double> times;
  for (int i = 0; i < samples; ++i) {
    const auto start = std::chrono::steady_clock::now();
    form.AddToHistory(i % 35, text, "Николай");
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return zv::bench::percentile(times, 50);
}

int HistoryMode(const std::vector<std::string>&) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "zvenira-bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  constexpr int kSamples = 300;
  const double baseline = AppendRedraw(10, kSamples);
  zv::bench::report({"append_redraw", {{"entries", 10}}, baseline, std::nullopt, "us"});
  for (const std::size_t n : {std::size_t(1000), std::size_t(100000), std::size_t(1000000)})
    zv::bench::report(
        {"append_redraw", {{"entries", double(n)}}, AppendRedraw(n, kSamples), baseline, "us"});

  // Memory: the growth of the resident set over a million entries.
  constexpr std::size_t kEntries = 1000000;
  const long before = zv::bench::resident_bytes();
  zv::chat::TMessageHistory history;
  for (std::size_t i = 0; i < kEntries; ++i) history.Add(3, "a line of text", "name");
  const long after = zv::bench::resident_bytes();
  zv::bench::report({"bytes_per_entry",
                     {{"entries", double(kEntries)}},
                     double(after - before) / kEntries,
                     288.0,
                     "bytes"});
  return 0;
}

}  // namespace

ZV_BENCH_MODE("history", HistoryMode);
