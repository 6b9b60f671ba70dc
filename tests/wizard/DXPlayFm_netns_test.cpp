// Two hosts on one bridge, each in a network namespace of its own: a headless zvenira-peer hosts
// a room on host 2; this test program, started again on host 1, finds it through the wizard,
// probes its players, and enters it through the session component.
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "access/Identity.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/Text.h"
#include "session/DXPlay.h"
#include "session/DXPlayFm.h"
#include "tests/wizard/WizardFixture.h"

using namespace wizard_testing;

namespace {

// Splits the one binary into two roles. While it is unset, the second slot skips and the first
// builds the hosts; while it is set, the first skips and only the guest's half can run.
const char* const kChildVariable = "ZV_WIZARD_NETNS_CHILD";

// Gives true only for a command that ended by itself within ten seconds with exit code 0. A
// program that cannot be started makes waitForFinished fail, so a machine without ip takes the
// same path as a refused command.
bool Run(const QStringList& command) {
  QProcess p;
  p.start(command.first(), command.mid(1));
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The namespaces, their veth pairs and the bridge; all removed again however the test ends.
class TwoHosts {
 public:
  // The process id keeps the names of simultaneous runs apart. The names must also stay within the
  // 15 characters Linux allows an interface: with a seven-digit id the bridge takes 12 and a veth
  // such as zvwv1234567-1 takes 13.
  TwoHosts() : tag_(QString::number(getpid())), bridge_(QStringLiteral("zvwbr") + tag_) {}
  ~TwoHosts() {
    // Only what Build noted as made is removed, so a Build that stopped halfway is undone as far
    // as it got.
    for (const QString& ns : made_) Run({"ip", "netns", "del", ns});  // takes its veth along
    if (bridge_made_) Run({"ip", "link", "del", bridge_});
  }

  // An empty text when both hosts stand, else why they cannot.
  QString Build() {
    if (!Run({"ip", "link", "add", bridge_, "type", "bridge"}))
      return QStringLiteral(
          "'ip link add ... type bridge' is not permitted here (no ip, or no CAP_NET_ADMIN)");
    // Noted straight after the creation, before a later step can return early; otherwise the
    // destructor would leave the bridge behind.
    bridge_made_ = true;
    if (!Run({"ip", "link", "set", bridge_, "up"}))
      return QStringLiteral("the bridge does not come up");
    for (int i = 1; i <= 2; ++i) {
      const QString n = QString::number(i), ns = Namespace(i),
                    veth = QStringLiteral("zvwv%1-%2").arg(tag_, n);
      if (!Run({"ip", "netns", "add", ns}))
        return QStringLiteral("'ip netns add' is not permitted here");
      made_ << ns;
      const QList<QStringList> steps = {
          {"ip", "link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", ns},
          {"ip", "link", "set", veth, "master", bridge_},
          {"ip", "link", "set", veth, "up"},
          {"ip", "-n", ns, "addr", "add", "10.77.0." + n + "/24", "brd", "10.77.0.255", "dev",
           "eth0"},
          {"ip", "-n", ns, "link", "set", "lo", "up"},
          {"ip", "-n", ns, "link", "set", "eth0", "up"}};
      for (const QStringList& step : steps)
        if (!Run(step)) return QStringLiteral("failed: ") + step.join(QLatin1Char(' '));
    }
    return {};
  }

  // The tag fills %1 first and the host number %2, so process 4711 gets zvwns4711-1 and
  // zvwns4711-2.
  QString Namespace(int host) const { return QStringLiteral("zvwns%1-%2").arg(tag_).arg(host); }

 private:
  QString tag_, bridge_;
  QStringList made_;
  bool bridge_made_ = false;
};

}  // namespace

class WizardNetnsTest : public QObject {
  Q_OBJECT

 private slots:
  void findsAndJoinsARoomOnAnotherHost() {
    if (qEnvironmentVariableIsSet(kChildVariable)) QSKIP("the child runs the other half");
    if (geteuid() != 0) QSKIP("network namespaces need root; this test runs unprivileged");
    const QString peer =
        qEnvironmentVariable("ZV_BIN_DIR") + QStringLiteral("/tools/peer/zvenira-peer");
    if (!QFileInfo(peer).isExecutable()) QSKIP("zvenira-peer is not built");
    // Declared before the two processes and so destroyed after them: when a check below returns
    // early, the processes are ended before their namespaces are deleted.
    TwoHosts hosts;
    if (const QString why = hosts.Build(); !why.isEmpty()) QSKIP(qPrintable(why));

    QProcess host;
    host.start(QStringLiteral("ip"), {"netns", "exec", hosts.Namespace(2), peer, "create", "--room",
                                      "Сеть", "--name", "Алиса", "--keepalive", "200"});
    QByteArray said;
    // The output is gathered in one buffer because a single read may end in the middle of a word.
    // The guest starts only once the room is reported open, or its search could come too early.
    QTRY_VERIFY_WITH_TIMEOUT((said += host.readAllStandardOutput()).contains("\"open\""), 10000);

    QProcess guest;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    guest.setProcessEnvironment(env);
    guest.setProcessChannelMode(QProcess::MergedChannels);
    guest.start(QStringLiteral("ip"), {"netns", "exec", hosts.Namespace(1),
                                       QCoreApplication::applicationFilePath(), "wizardOnHostOne"});
    const bool ended = guest.waitForFinished(60000);
    const QByteArray transcript = guest.readAll();
    QVERIFY2(ended && guest.exitCode() == 0, transcript.constData());
    // A skipped test also ends with exit code 0, so the PASS line is what proves that the guest's
    // half really ran.
    QVERIFY2(transcript.contains("PASS   : WizardNetnsTest::wizardOnHostOne"),
             transcript.constData());

    // The peer saw the wizard's user come in under the log-in nick.
    QTRY_VERIFY_WITH_TIMEOUT((said += host.readAllStandardOutput()).contains("Тестер"), 5000);
    host.kill();
    host.waitForFinished(5000);
  }

  // The half on host 1, started by the test above inside its namespace.
  void wizardOnHostOne() {
    if (!qEnvironmentVariableIsSet(kChildVariable))
      QSKIP("runs only inside a network namespace, started by findsAndJoinsARoomOnAnotherHost");
    TApplication app;
    QStringList errors;
    app.ErrorBoxSink = [&](const QString& text) { errors << text; };
    MyNick = ToCp1251(QStringLiteral("Тестер"));
    TDXPlay component;
    // Set before Open, which works with these options; the interval matches the 200 ms given to
    // the peer.
    component.Options.keepalive_interval = std::chrono::milliseconds(200);
    component.Options.keepalive_timeout = std::chrono::milliseconds(800);
    QStringList rooms, players;
    // Stands in for the modal run: the steps are done directly and Open goes on when this returns.
    // A QTRY_VERIFY that fails in here leaves only the lambda, so the comparisons after Open still
    // run.
    component.RunWizard = [&](TDXPlayForm& w) {
      w.Show();
      GoToPage(w, QStringLiteral("SessionJoin"));
      for (int i = 0; i < w.JoinGameSessionList->count(); ++i)
        rooms << w.JoinGameSessionList->item(i)->text();
      if (rooms != QStringList{QStringLiteral("Сеть")}) return;
      w.JoinGameSessionList->setCurrentRow(0);
      // Choosing the row only starts the probe's delay; the player list fills when that has run
      // out and the probe is done.
      QTRY_VERIFY_WITH_TIMEOUT(w.JoinGamePlayerList->count() > 0, 10000);
      players << w.JoinGamePlayerList->item(0)->text();
      w.NextButton->click();
    };
    try {
      component.Open();
    } catch (const EAbort&) {
      // The wizard ended without a room: the checks below say where it stopped.
    }
    QCOMPARE(errors, QStringList());
    QCOMPARE(rooms, QStringList{QStringLiteral("Сеть")});
    QCOMPARE(players, QStringList{QStringLiteral("Алиса")});
    QVERIFY(component.Opened());
    // The two are the peer's player and this program's own. The list may still be filling when
    // Open returns, so it is polled.
    QTRY_VERIFY_WITH_TIMEOUT(component.Players.size() == 2, 5000);
    component.Close();
  }
};

QTEST_MAIN(WizardNetnsTest)
#include "DXPlayFm_netns_test.moc"
