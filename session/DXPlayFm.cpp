#include "session/DXPlayFm.h"

#include <chrono>

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>

#include "access/Identity.h"
#include "pictures/UFind.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Place.h"
#include "platform/toolkit/Text.h"
#include "platform/toolkit/Wait.h"
#include "session/AddressPrompt.h"
#include "session/DXPaintBox.h"
#include "session/DXPlay.h"
#include "session/RoomSteps.h"

TDXPlayForm* DXPlayForm = nullptr;

namespace {

const QString SelectProviderPage = QStringLiteral("SelectProvider");
const QString SessionTypePage = QStringLiteral("SessionType");
const QString SessionNewPage = QStringLiteral("SessionNew");
const QString SessionJoinPage = QStringLiteral("SessionJoin");

// The Next button's two captions, from the program's strings.
const QString NextCaption = QStringLiteral("Next >");
const QString CompleteCaption = QStringLiteral("Complete");

// List items of one fixed height, as the form gives each list.
class TFixedItemHeight : public QStyledItemDelegate {
 public:
  TFixedItemHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

void SetItemHeight(QListWidget* list, int height) {
  list->setItemDelegate(new TFixedItemHeight(height, list));
  list->setUniformItemSizes(true);
}

// The selected row of a single-selection list, -1 when nothing is selected. The current row
// alone does not count: focus can make a row current without the user choosing it.
int SelectedRow(const QListWidget* list) {
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->row(selected.first());
}

bool IsEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// An engine step that ends in an exception counts as a failed step.
template <class Result>
Result Await(std::future<Result> pending) {
  try {
    return WaitFor(pending);
  } catch (const std::exception&) {
    Result failed;
    failed.code = zv::net::status::connection_failed;
    return failed;
  }
}

// The search window is on screen, its animation running, exactly while a search lasts.
class TSearchWindowShown {
 public:
  TSearchWindowShown() {
    if (!FFind) return;
    FFind->Show();
    FFind->Animate1->SetActive(true);
  }
  ~TSearchWindowShown() {
    if (!FFind) return;
    FFind->Animate1->SetActive(false);
    FFind->Close();
  }
  TSearchWindowShown(const TSearchWindowShown&) = delete;
  TSearchWindowShown& operator=(const TSearchWindowShown&) = delete;
};

}  // namespace

TDXPlayForm::TDXPlayForm() {
  SetupControls();
  BindHandlers();
}

TDXPlayForm::~TDXPlayForm() { FormDestroy(); }

void TDXPlayForm::SetupControls() {
  setObjectName(QStringLiteral("DXPlayFm"));
  SetCaption(QStringLiteral("Setting of communication"));
  // A fixed dialog border: title and close box only, no resizing.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(586, 282);
  Position = TPosition::ScreenCenter;
  setFont(DesignFont(12));

  // In the order of the design tables: the window's controls, each page's inside the notebook.
  Bevel2 = Place(MakePanel(this, TBevel::None, TBevel::Lowered), "Bevel2", 8, 10, 140, 210);
  DXPaintBox1 = Place(new TDXPaintBox(this), "DXPaintBox1", 9, 11, 138, 208);
  Notebook = Place(new QStackedWidget(this), "Notebook", 162, 8, 413, 217);
  const auto page = [this](const QString& caption) {
    auto* p = new QWidget(Notebook);
    p->setObjectName(caption);
    p->setWindowTitle(caption);  // pages are known by their captions
    Notebook->addWidget(p);
    return p;
  };
  const auto wrapped = [](QLabel* label) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
  };

  QWidget* p = page(SelectProviderPage);
  Label1 = Place(wrapped(new QLabel(QStringLiteral("Пожалйста, выберите метод связи"), p)),
                 "Label1", 22, 20, 323, 25);
  ProviderList = Place(new QListWidget(p), "ProviderList", 24, 64, 365, 137, Label1->text());

  p = page(SessionTypePage);
  Label2 =
      Place(wrapped(new QLabel(QStringLiteral("Пожалуйста, определите метод входа в игру"), p)),
            "Label2", 20, 16, 319, 37);
  NewGame =
      Place(new QRadioButton(QStringLiteral("Создать комнату"), p), "NewGame", 88, 78, 161, 17);
  NewGame->setChecked(true);
  JoinGame = Place(new QRadioButton(QStringLiteral("Выбрать существующую комнату"), p), "JoinGame",
                   88, 116, 253, 17);

  p = page(SessionNewPage);
  Label3 = Place(
      wrapped(new QLabel(QStringLiteral("Новый стол создан. Пожалуйста, введите его имя"), p)),
      "Label3", 16, 16, 371, 33);
  Label4 = Place(new QLabel(QStringLiteral("Имя комнаты"), p), "Label4", 14, 79);
  NewGameSessionName =
      Place(new QLineEdit(p), "NewGameSessionName", 112, 77, 177, 24, Label4->text());
  Label7 = Place(new QLabel(QStringLiteral("Ваше имя"), p), "Label7", 26, 134);
  EName = Place(new QLineEdit(p), "EName", 114, 128, 175, 24, Label7->text());

  p = page(SessionJoinPage);
  Label8 =
      Place(wrapped(new QLabel(QStringLiteral("Выберите, пожалуйста, существующую комнату"), p)),
            "Label8", 16, 10, 335, 33);
  Label5 = Place(new QLabel(QStringLiteral("Комнаты"), p), "Label5", 22, 54);
  JoinGameSessionList =
      Place(new QListWidget(p), "JoinGameSessionList", 28, 82, 161, 110, Label5->text());
  Label6 = Place(new QLabel(QStringLiteral("Игроки"), p), "Label6", 210, 56);
  JoinGamePlayerList =
      Place(new QListWidget(p), "JoinGamePlayerList", 205, 80, 160, 110, Label6->text());
  JoinGamePlayerList->setEnabled(false);  // it only shows

  Bevel1 = Place(new QFrame(this), "Bevel1", 8, 240, 569, 5);
  Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  // Buttons are spoken by their captions, which the page rule changes.
  BackButton =
      Place(new QPushButton(QStringLiteral("< &Back"), this), "BackButton", 216, 253, 89, 24);
  NextButton = Place(new QPushButton(NextCaption, this), "NextButton", 305, 253, 89, 24);
  CancelButton =
      Place(new QPushButton(QStringLiteral("Cancel"), this), "CancelButton", 408, 253, 81, 24);

  // The notebook's controls, then Back, Next, Cancel.
  QWidget* const tab_order[] = {ProviderList,       NewGame,    JoinGame,
                                NewGameSessionName, EName,      JoinGameSessionList,
                                BackButton,         NextButton, CancelButton};
  for (std::size_t i = 1; i < std::size(tab_order); ++i)
    QWidget::setTabOrder(tab_order[i - 1], tab_order[i]);

  ProviderList->setFont(DesignFont(15, QStringLiteral("Times New Roman")));
  JoinGameSessionList->setFont(DesignFont(15, QStringLiteral("Terminal")));
  SetItemHeight(ProviderList, 17);
  SetItemHeight(JoinGameSessionList, 20);
  SetItemHeight(JoinGamePlayerList, 16);

  // Enter presses no button by default.
  for (QPushButton* button : {BackButton, NextButton, CancelButton}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  Notebook->setAccessibleName(windowTitle());
  Label4->setBuddy(NewGameSessionName);
  Label7->setBuddy(EName);
  Label5->setBuddy(JoinGameSessionList);

  JoinGameGetPlayerListTimer = new QTimer(this);
  JoinGameGetPlayerListTimer->setObjectName(QStringLiteral("JoinGameGetPlayerListTimer"));
  JoinGameGetPlayerListTimer->setInterval(2000);
  // A coarse timer may fire up to 5 % early; the probe waits the full time after the last click.
  JoinGameGetPlayerListTimer->setTimerType(Qt::PreciseTimer);

  NewGameSessionName->installEventFilter(this);
  JoinGameSessionList->installEventFilter(this);
  SetActivePage(SelectProviderPage);
}

void TDXPlayForm::BindHandlers() {
  Bind(Notebook, &QStackedWidget::currentChanged, this, &TDXPlayForm::NotebookPageChanged);
  Bind(NewGameSessionName, &QLineEdit::textChanged, this, &TDXPlayForm::NotebookPageChanged);
  Bind(ProviderList, &QListWidget::itemSelectionChanged, this, &TDXPlayForm::ProviderListClick);
  Bind(NewGame, &QRadioButton::clicked, this, &TDXPlayForm::NewGameClick);
  Bind(JoinGame, &QRadioButton::clicked, this, &TDXPlayForm::NewGameClick);
  Bind(EName, &QLineEdit::textChanged, this, &TDXPlayForm::ENameChange);
  // A click on a room, or a move to another by keys; a second click on the same room counts
  // too, as it restarts the probe.
  Bind(JoinGameSessionList, &QListWidget::itemClicked, this,
       &TDXPlayForm::JoinGameSessionListClick);
  Bind(JoinGameSessionList, &QListWidget::itemSelectionChanged, this,
       &TDXPlayForm::JoinGameSessionListClick);
  Bind(NextButton, &QPushButton::clicked, this, &TDXPlayForm::NextButtonClick);
  Bind(BackButton, &QPushButton::clicked, this, &TDXPlayForm::BackButtonClick);
  Bind(CancelButton, &QPushButton::clicked, this, &TDXPlayForm::CancelButtonClick);
  Bind(JoinGameGetPlayerListTimer, &QTimer::timeout, this,
       &TDXPlayForm::JoinGameGetPlayerListTimerTimer);
}

QString TDXPlayForm::ActivePage() const {
  const QWidget* page = Notebook->currentWidget();
  return page ? page->windowTitle() : QString();
}

void TDXPlayForm::SetActivePage(const QString& caption) {
  for (int i = 0; i < Notebook->count(); ++i)
    if (Notebook->widget(i)->windowTitle() == caption) {
      Notebook->setCurrentIndex(i);
      break;
    }
  // The page's own first control takes the focus, never Cancel, where a space ends the program.
  if (caption == SessionNewPage)
    NewGameSessionName->setFocus();
  else if (caption == SessionJoinPage)
    JoinGameSessionList->setFocus();
  else if (caption == SelectProviderPage)
    ProviderList->setFocus();
  else if (caption == SessionTypePage)
    (JoinGame->isChecked() ? JoinGame : NewGame)->setFocus();
}

void TDXPlayForm::FormShow() {
  ProviderList->clear();
  const auto& providers = SessionComponent ? SessionComponent->Providers() : zv::net::providers();
  for (const auto& provider : providers)
    ProviderList->addItem(QString::fromStdString(provider.name));
  NotebookPageChanged();
}

void TDXPlayForm::FormDestroy() {
  JoinGameGetPlayerListTimer->stop();
  ClearRooms();
}

// The page rule: which buttons the page in view allows, and what Next says there.
void TDXPlayForm::NotebookPageChanged() {
  const QString page = ActivePage();
  bool next = false;
  if (page == SelectProviderPage)
    next = SelectedRow(ProviderList) >= 0;
  else if (page == SessionTypePage)
    next = NewGame->isChecked() || JoinGame->isChecked();
  else if (page == SessionNewPage)
    next = !NewGameSessionName->text().isEmpty() && !EName->text().isEmpty();
  else if (page == SessionJoinPage)
    next = SelectedRow(JoinGameSessionList) >= 0;
  BackButton->setEnabled(page != SelectProviderPage);
  NextButton->setEnabled(next);
  NextButton->setText(page == SessionNewPage || page == SessionJoinPage ? CompleteCaption
                                                                        : NextCaption);
}

void TDXPlayForm::ProviderListClick() { NotebookPageChanged(); }

void TDXPlayForm::NewGameClick() { NotebookPageChanged(); }

// Only ever switches Next on: emptying the name leaves Next as it was until the room name
// changes and the page rule runs again.
void TDXPlayForm::ENameChange() {
  if (NewGameSessionName->text().isEmpty() || EName->text().isEmpty()) return;
  BackButton->setEnabled(true);
  NextButton->setEnabled(true);
  NextButton->setText(CompleteCaption);
}

void TDXPlayForm::NewGameSessionNameKeyDown(int& Key) {
  if (!IsEnter(Key) || NewGameSessionName->text().isEmpty() || !NextButton->isEnabled()) return;
  Key = 0;
  NextButtonClick();
}

void TDXPlayForm::JoinGameSessionListClick() {
  NotebookPageChanged();
  if (JoinGamePlayerList->count() > 0) JoinGamePlayerList->clear();
  if (SelectedRow(JoinGameSessionList) >= 0) {
    JoinGameGetPlayerListTimer->stop();
    JoinGameGetPlayerListTimer->start();
  }
}

void TDXPlayForm::JoinGameSessionListKeyDown(int& Key) {
  if (!IsEnter(Key) || SelectedRow(JoinGameSessionList) < 0 || !NextButton->isEnabled()) return;
  Key = 0;
  NextButtonClick();
}

void TDXPlayForm::NextButtonClick() {
  // A probe due now would join the room on the connection that this step uses.
  JoinGameGetPlayerListTimer->stop();
  const QString page = ActivePage();
  if (page == SelectProviderPage) {
    const int row = SelectedRow(ProviderList);
    if (row < 0) return;
    const auto& providers = SessionComponent ? SessionComponent->Providers() : zv::net::providers();
    ProviderGUID = providers.at(static_cast<std::size_t>(row)).id;
    CreateConnection();  // always anew: the provider may have changed
    SetActivePage(SessionTypePage);
  } else if (page == SessionTypePage) {
    if (!Connection) CreateConnection();
    if (NewGame->isChecked())
      SetActivePage(SessionNewPage);
    else
      SearchRooms();
  } else if (page == SessionNewPage) {
    CreateRoom();
  } else if (page == SessionJoinPage) {
    JoinRoom();
  }
}

void TDXPlayForm::BackButtonClick() {
  JoinGameGetPlayerListTimer->stop();
  const QString page = ActivePage();
  if (page == SessionNewPage || page == SessionJoinPage) {
    Connection.reset();
    SetActivePage(SessionTypePage);
  } else if (page == SessionTypePage) {
    SetActivePage(SelectProviderPage);  // the connection stays until Next there replaces it
  }
}

void TDXPlayForm::CancelButtonClick() { Close(); }

// The player probe: one look into the room selected last, 2000 ms after the last click.
void TDXPlayForm::JoinGameGetPlayerListTimerTimer() {
  JoinGameGetPlayerListTimer->stop();
  JoinGamePlayerList->clear();
  const int row = SelectedRow(JoinGameSessionList);
  if (row < 0 || static_cast<std::size_t>(row) >= Rooms.size()) return;
  zv::net::guid application;
  try {
    application = ApplicationGUID();
  } catch (const EDXPlayError&) {
    return;  // a failed probe shows nothing
  }
  const auto names =
      RoomSteps::ProbePlayers(Connection.get(), ProviderGUID, EngineOptions(), application,
                              Rooms[static_cast<std::size_t>(row)].instance);
  for (const std::string& name : names) JoinGamePlayerList->addItem(FromCp1251Visible(name));
}

void TDXPlayForm::CreateConnection() {
  Connection = RoomSteps::NewConnection(ProviderGUID, EngineOptions());
}

zv::net::options TDXPlayForm::EngineOptions() const {
  return SessionComponent ? SessionComponent->Options : zv::net::options{};
}

zv::net::guid TDXPlayForm::ApplicationGUID() const {
  return RoomSteps::ApplicationGuid(SessionComponent ? SessionComponent->GUID : QString());
}

QString TDXPlayForm::SelectedProviderName() const {
  const int row = SelectedRow(ProviderList);
  return row < 0 ? QString() : ProviderList->item(row)->text();
}

void TDXPlayForm::ClearRooms() {
  // Emptying the list is no click in it.
  const QSignalBlocker quiet(JoinGameSessionList);
  Rooms.clear();
  JoinGameSessionList->clear();
  JoinGamePlayerList->clear();
}

std::optional<std::string> TDXPlayForm::AskAddress() {
  return TAddressPrompt::Ask(this, ProviderGUID == zv::net::server_provider_id
                                       ? TAddressQuestion::MessageServer()
                                       : TAddressQuestion::Computer());
}

void TDXPlayForm::SearchRooms() {
  zv::net::search_result found;
  {
    const TSearchWindowShown search_window;
    ClearRooms();
    const zv::net::guid application = ApplicationGUID();
    found = Await(Connection->search(application, std::chrono::milliseconds(0),
                                     [this] { return AskAddress(); }));
  }
  activateWindow();  // the search window had the activation while it was up
  if (found.code == zv::net::status::user_cancel) return;
  if (found.code != zv::net::status::ok)
    throw EDXPlayError(QStringLiteral("Session list cannot be acquired"));
  {
    const QSignalBlocker quiet(JoinGameSessionList);
    for (auto& room : found.rooms) {
      JoinGameSessionList->addItem(FromCp1251Visible(room.name));
      Rooms.push_back(std::move(room));
    }
  }
  SetActivePage(SessionJoinPage);
}

void TDXPlayForm::CreateRoom() {
  if (!Connection) CreateConnection();
  zv::net::create_room_params room =
      RoomSteps::NewRoom(ApplicationGUID(), ToCp1251(NewGameSessionName->text()),
                         SessionComponent ? SessionComponent->MaxPlayers : 0);
  room.ask = [this] { return AskAddress(); };  // a provider that must know where asks here
  const zv::net::open_result opened = Await(Connection->create_room(room));
  if (opened.code == zv::net::status::user_cancel) return;
  if (opened.code != zv::net::status::ok) {
    Connection.reset();
    throw EDXPlayError(
        QStringLiteral("Session %1 cannot be opened").arg(NewGameSessionName->text()));
  }
  PlayerName = ToCp1251(EName->text());
  ProviderName = ToCp1251(SelectedProviderName());
  SessionName = room.name;
  Tag = 1;
  Close();
}

void TDXPlayForm::JoinRoom() {
  const int row = SelectedRow(JoinGameSessionList);
  if (row < 0 || static_cast<std::size_t>(row) >= Rooms.size()) return;
  const zv::net::room_info& chosen = Rooms[static_cast<std::size_t>(row)];
  if (!Connection) CreateConnection();
  const zv::net::open_result joined =
      Await(Connection->join_room(ApplicationGUID(), chosen.instance));
  if (joined.code == zv::net::status::user_cancel) return;
  if (joined.code != zv::net::status::ok) {
    Connection.reset();
    throw EDXPlayError(
        QStringLiteral("Session %1 cannot be opened").arg(JoinGameSessionList->item(row)->text()));
  }
  ProviderName = ToCp1251(SelectedProviderName());
  SessionName = chosen.name;
  // The join page asks for no name; the user enters under the nick they logged in with, so
  // that the others see their lines labelled with it.
  PlayerName = MyNick;
  Tag = 1;
  Close();
}

void TDXPlayForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    RunHandler([this] { CancelButton->click(); });
    return;
  }
  TForm::keyPressEvent(event);
}

bool TDXPlayForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == NewGameSessionName || watched == JoinGameSessionList)) {
    int key = static_cast<QKeyEvent*>(event)->key();
    RunHandler([&] {
      if (watched == NewGameSessionName)
        NewGameSessionNameKeyDown(key);
      else
        JoinGameSessionListKeyDown(key);
    });
    if (key == 0) return true;  // consumed
  }
  return TForm::eventFilter(watched, event);
}
