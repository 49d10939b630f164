#include "app/win/form1_window_win.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "app/settings.h"
#include "app/win/dialogs_win.h"
#include "app/win/font_win.h"
#include "app/win/message_box_win.h"
#include "app/win/resource_win.h"
#include "app/win/resources_win.h"
#include "platform/error.h"
#include "platform/notice.h"
#include "platform/win_text.h"
#include "product/application_title.h"

namespace haldwick {
namespace {

// The status bar's first two panels; the last one takes the rest of the bar.
constexpr int kPanel0Width = 80;
constexpr int kPanel1Width = 120;
constexpr int kWindowFontPixels = 12;
constexpr int kMemoFontPixels = 13;
constexpr COLORREF kMemoBackground = RGB(51, 54, 68);
constexpr COLORREF kMemoText = RGB(204, 219, 240);
// The edit control's largest text, as the pane's limit.
constexpr WPARAM kMemoTextLimit = 0x3FFFFFFF;
constexpr UINT kTrayIconId = 1;
constexpr UINT_PTR kMemoSubclassId = 1;
// Minimising hides to the tray once the state change is through.
constexpr UINT kHideAfterMinimize = WM_APP + 2;
constexpr wchar_t kMemoFontFace[] = L"Verdana";
// Windows ends the process soon after WM_ENDSESSION returns: the workers get
// a moment to end, not the whole limit of a close.
constexpr std::chrono::milliseconds kEndSessionWorkerLimit{100};

int IconResource(TrayState state) {
  switch (state) {
    case TrayReceiving:
      return IDI_TRAY_RECEIVING;
    case TrayNewMail:
      return IDI_TRAY_NEW_MAIL;
    case TrayNormal:
      break;
  }
  return IDI_TRAY_NORMAL;
}

// The two metric arguments are indexes for GetSystemMetrics, such as SM_CXICON, not sizes in
// pixels.
HICON LoadTrayIcon(TrayState state, int metric_x, int metric_y) {
  // Shared icons live as long as the module: nothing to destroy.
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                       MAKEINTRESOURCEW(IconResource(state)), IMAGE_ICON,
                                       GetSystemMetrics(metric_x), GetSystemMetrics(metric_y),
                                       LR_SHARED));
}

UINT MenuCommand(MenuItem item) {
  switch (item) {
    case MenuItem::Stop:
      return IDM_STOP;
    case MenuItem::StartPOP3S1:
      return IDM_START_POP3S1;
    case MenuItem::StopPOP3S1:
      return IDM_STOP_POP3S1;
    case MenuItem::ReceiveMenu:
      break;
  }
  return IDM_KA1;
}

// The window's text limit for the tray tip, terminator included.
template <std::size_t N>
void CopyTip(wchar_t (&to)[N], const std::wstring& text) {
  // A longer text is cut to N - 1 characters and still terminated. N comes from the array, so the
  // tip and both balloon fields are each held to their own size.
  lstrcpynW(to, text.c_str(), static_cast<int>(N));
}

}  // namespace

// Turns an exception from a handler into a notice. Without it the exception would leave through
// the window procedure into Windows' own frames, which are not made to pass it on.
template <typename F>
void Form1Window::Guarded(F handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowNotice(e.what());
  }
}

Form1Window::Form1Window(const std::string& app_dir, WorkerTimings timings)
    : form_(std::make_unique<TForm1>(app_dir)), close_(*form_, *this) {
  form_->timings = timings;
  // The menus are loaded in the chosen language, before the settings load.
  UseWindowLanguage(ReadLanguageSetting(app_dir));
  SetMessageBoxLog(form_.get());
  Timer.SetOnTimer([this] {
    if (close_.ReceiveTicksMayRun()) form_->TimerTimer();
  });
  POP3STimer.SetOnTimer([this] {
    if (!close_.ViewClosed()) form_->POP3STimerTimer();
  });

  CreateControls();  // the log pane comes without word wrap
  SetMessageBoxOwner(hwnd_);
  form_->SetView(this);
  ShowFormState();  // among it the normal icon, for the window and the task bar

  LoadFormState(*form_);
  ApplyPlacement();

  if (form_->settings.TaskTray) {
    // "Start in the tray": the window stays hidden until the user asks for it.
    HideToTray();
  } else {
    RestoreFromTray();
  }

  Guarded([this] { StartFormWorkers(*form_); });
}

Form1Window::~Form1Window() {
  // Detached first, so that form_ sends no more changes to controls that are about to go.
  form_->SetView(nullptr);
  Timer.SetEnabled(false);
  POP3STimer.SetEnabled(false);
  SetMessageBoxLog(nullptr);
  SetMessageBoxOwner(nullptr);
  // The entry is identified by hwnd_, so it has to be removed while the window still exists.
  if (tray_shown_) UpdateTray(NIM_DELETE);
  if (hwnd_ != nullptr) {
    // With the pointer cleared, the messages that DestroyWindow sends go to DefWindowProcW instead
    // of to Handle on an object being destroyed.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  // DestroyWindow frees MainMenu along with the window. These two menu bars are attached to no
  // window and need their own call.
  if (tray_menu_bar_ != nullptr) DestroyMenu(tray_menu_bar_);
  if (log_menu_bar_ != nullptr) DestroyMenu(log_menu_bar_);
  if (window_font_ != nullptr) DeleteObject(window_font_);
  if (memo_font_ != nullptr) DeleteObject(memo_font_);
  if (memo_brush_ != nullptr) DeleteObject(memo_brush_);
}

void Form1Window::CreateControls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Form1Window::WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.hIcon = LoadTrayIcon(TrayNormal, SM_CXICON, SM_CYICON);
  window_class.hIconSm = LoadTrayIcon(TrayNormal, SM_CXSMICON, SM_CYSMICON);
  window_class.lpszClassName = kForm1WindowClass;
  RegisterClassExW(&window_class);  // a second window finds the class made

  MainMenu = LoadMenuInLanguage(IDR_MAIN_MENU);
  accelerators_ = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
  tray_menu_bar_ = LoadMenuInLanguage(IDR_TRAY_MENU);
  log_menu_bar_ = LoadMenuInLanguage(IDR_LOG_MENU);
  if (MainMenu == nullptr || accelerators_ == nullptr || tray_menu_bar_ == nullptr ||
      log_menu_bar_ == nullptr) {
    std::fprintf(stderr, "haldwick: the window's menus are missing from the program: %s\n",
                 SystemReason(GetLastError()).c_str());
    throw MError("Window Error.");
  }
  ReceiveMenu = GetSubMenu(MainMenu, 1);
  PopupMenu1 = GetSubMenu(tray_menu_bar_, 0);
  PopupMenu2 = GetSubMenu(log_menu_bar_, 0);

  const WindowPlacement defaults;
  hwnd_ = CreateWindowExW(0, kForm1WindowClass, Widen(kApplicationTitle).c_str(),
                          WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, defaults.Left, defaults.Top,
                          defaults.Width, defaults.Height, nullptr, MainMenu, instance, this);
  if (hwnd_ == nullptr) {
    const std::string reason = SystemReason(GetLastError());
    DestroyMenu(MainMenu);
    std::fprintf(stderr, "haldwick: the main window cannot be made: %s\n", reason.c_str());
    throw MError("Window Error.");
  }

  const LOGFONTW window_font = WindowFontInLanguage(kWindowFontPixels);
  window_font_ = CreateFontIndirectW(&window_font);
  const LOGFONTW memo_font = FaceOrUiFont(kMemoFontFace, kMemoFontPixels, ANSI_CHARSET);
  memo_font_ = CreateFontIndirectW(&memo_font);
  memo_brush_ = CreateSolidBrush(kMemoBackground);

  Memo = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                         WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE |
                             ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_NOHIDESEL,
                         0, 0, 0, 0, hwnd_, nullptr, instance, nullptr);
  SendMessageW(Memo, WM_SETFONT, reinterpret_cast<WPARAM>(memo_font_), FALSE);
  SendMessageW(Memo, EM_SETLIMITTEXT, kMemoTextLimit, 0);
  SetWindowSubclass(Memo, &Form1Window::MemoProc, kMemoSubclassId,
                    reinterpret_cast<DWORD_PTR>(this));

  StatusBar = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0,
                              0, 0, 0, hwnd_, nullptr, instance, nullptr);
  SendMessageW(StatusBar, WM_SETFONT, reinterpret_cast<WPARAM>(window_font_), FALSE);
  const int edges[kStatusPanelCount] = {kPanel0Width, kPanel0Width + kPanel1Width, -1};
  SendMessageW(StatusBar, SB_SETPARTS, kStatusPanelCount, reinterpret_cast<LPARAM>(edges));

  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  Layout();
}

LRESULT CALLBACK Form1Window::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Form1Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The pointer is stored from WM_NCCREATE on, but hwnd_ is set only when CreateWindowExW returns.
  // Messages sent in between get the default handling, as do those before WM_NCCREATE.
  if (self == nullptr || self->hwnd_ == nullptr) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->Handle(message, wparam, lparam);
}

LRESULT CALLBACK Form1Window::MemoProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR /*id*/, DWORD_PTR data) {
  if (message == WM_CONTEXTMENU) {
    // The casts keep the sign, since a screen left of or above the primary one has negative
    // coordinates: a low word of 65526 becomes -10.
    POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
    if (lparam == -1) GetCursorPos(&at);  // from the keyboard
    reinterpret_cast<Form1Window*>(data)->ShowLogMenu(at);
    return 0;
  }
  if (message == WM_KEYDOWN && wparam == VK_TAB) return 0;  // Tab stays in the pane
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

LRESULT Form1Window::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // Explorer came back with an empty notification area.
    if (tray_shown_) UpdateTray(NIM_ADD);
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      Command(LOWORD(wparam));
      return 0;
    case kTrayMessage:
      TrayMessage(static_cast<UINT>(lparam));
      return 0;
    case WM_SIZE:
      Layout();
      if (wparam == SIZE_MINIMIZED && !close_.ViewClosed()) PostMessageW(hwnd_, kHideAfterMinimize, 0, 0);
      RememberNormalBounds();
      return 0;
    case WM_MOVE:
      RememberNormalBounds();
      return 0;
    case kHideAfterMinimize:
      if (IsIconic(hwnd_) && !close_.ViewClosed()) HideToTray();
      return 0;
    case WM_ACTIVATEAPP:
      app_active_ = wparam != FALSE;
      return 0;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lparam) == Memo) {
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, kMemoText);
        SetBkColor(dc, kMemoBackground);
        return reinterpret_cast<LRESULT>(memo_brush_);
      }
      break;
    case WM_SETFOCUS:
      SetFocus(Memo);
      return 0;
    case WM_CLOSE:
      // The close button, the exit items and the task bar's close.
      if (!close_.ViewClosed()) close_.Close();
      return 0;
    case WM_QUERYENDSESSION:
      // Windows is ending: not in the middle of a session or a store.
      return FormMayClose(*form_) ? TRUE : FALSE;
    case WM_ENDSESSION:
      // The process ends once this returns: save now.
      if (wparam != FALSE && !close_.ViewClosed() && close_.Close()) FinishClose(kEndSessionWorkerLimit);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Form1Window::Command(int id) {
  Guarded([this, id] {
    switch (id) {
      case IDM_CLEAR1:
      case IDM_KL1:
        form_->ClearMemo();
        return;
      case IDM_EXIT_MENU:
      case IDM_EXIT1:
        // Exit goes through WM_CLOSE, so that it takes the same path as the close button.
        SendMessageW(hwnd_, WM_CLOSE, 0, 0);
        return;
      case IDM_KA1:
        // A shortcut key reaches here even while its menu is off.
        if (form_->MenuEnabled(MenuItem::ReceiveMenu)) form_->TimerTimer();
        return;
      case IDM_STOP:
        if (form_->MenuEnabled(MenuItem::Stop)) form_->StopReceiving();
        return;
      case IDM_START_POP3S1:
        if (form_->MenuEnabled(MenuItem::StartPOP3S1)) form_->StartPOP3Server();
        return;
      case IDM_STOP_POP3S1:
        if (form_->MenuEnabled(MenuItem::StopPOP3S1)) form_->StopPOP3Server();
        return;
      case IDM_KT1:
        HideToTray();
        return;
      case IDM_K1:
        RestoreFromTray();
        return;
      case IDM_PREFERENCES1:
      case IDM_K2:
        Preferences1Click();
        return;
      case IDM_INFO1:
        Info1Click();
        return;
      case IDM_KC1:
        SendMessageW(Memo, WM_COPY, 0, 0);
        return;
      case IDM_K3:
        SendMessageW(Memo, EM_SETSEL, 0, -1);
        SendMessageW(Memo, WM_COPY, 0, 0);
        return;
      default:
        break;
    }
    if (id >= IDM_URL_ITEM_FIRST && id <= IDM_URL_ITEM_LAST) {
      // The inverse of ReceiveMenuChanged, which gives item i the id IDM_URL_ITEM_FIRST + i. The
      // index is checked below because a shortcut key can send an id that has no item.
      const std::size_t index = static_cast<std::size_t>(id - IDM_URL_ITEM_FIRST);
      const std::vector<ReceiveMenuItem>& items = form_->ReceiveMenuItems();
      if (!form_->MenuEnabled(MenuItem::ReceiveMenu) || index >= items.size()) return;
      // A copy, so that the item stays valid whatever the call does to the list behind the
      // reference.
      const ReceiveMenuItem item = items[index];
      form_->ReceiveURLClick(item);
    }
  });
}

void Form1Window::Layout() {
  if (StatusBar == nullptr || Memo == nullptr) return;
  SendMessageW(StatusBar, WM_SIZE, 0, 0);
  // The bar paints itself anew: its size grip would otherwise stay drawn
  // where the last width put it.
  InvalidateRect(StatusBar, nullptr, TRUE);
  RECT client{};
  RECT bar{};
  GetClientRect(hwnd_, &client);
  GetWindowRect(StatusBar, &bar);
  const int bar_height = bar.bottom - bar.top;
  MoveWindow(Memo, 0, 0, client.right, client.bottom > bar_height ? client.bottom - bar_height : 0,
             TRUE);
}

void Form1Window::RunMessageLoop() {
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error, and the comparison ends the loop on
  // both.
  while (!close_.ViewClosed() && GetMessageW(&message, nullptr, 0, 0) > 0) {
    // A shortcut key has already been delivered as a command here, so it must not be dispatched
    // again as a key press.
    if (TranslateAcceleratorW(hwnd_, accelerators_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Form1Window::ApplyPlacement() {
  const WindowPlacement& placement = form_->windowPlacement;
  SetWindowPos(hwnd_, nullptr, placement.Left, placement.Top, placement.Width, placement.Height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // Set by hand because RememberNormalBounds ignores a hidden window. With the defaults the right
  // edge is 109 + 435 = 544 and the bottom 114 + 200 = 314.
  normal_bounds_ = RECT{placement.Left, placement.Top, placement.Left + placement.Width,
                        placement.Top + placement.Height};
  // Maximising would show the window, so it waits for ShowWindowNow.
  maximize_on_show_ = placement.WindowMaximized;
}

void Form1Window::ReadPlacement() {
  WindowPlacement& placement = form_->windowPlacement;
  // Hidden in the tray, the window is in its normal state for the user,
  // even when minimising put it there: its last normal bounds are saved.
  const bool in_tray = tray_shown_ && !IsWindowVisible(hwnd_);
  // A window that started in the tray and was not shown since is not zoomed yet; maximize_on_show_
  // still carries the stored wish, so it is saved again.
  placement.WindowMaximized = IsZoomed(hwnd_) != FALSE || (maximize_on_show_ && in_tray);
  placement.minimized = IsIconic(hwnd_) != FALSE && !in_tray;
  if (placement.WindowMaximized || placement.minimized) return;  // the saved bounds stay
  // A window minimised into the tray would report the position of its minimised form, so the
  // remembered bounds are used there.
  RECT bounds = normal_bounds_;
  if (!in_tray) GetWindowRect(hwnd_, &bounds);
  placement.Left = bounds.left;
  placement.Top = bounds.top;
  placement.Width = bounds.right - bounds.left;
  placement.Height = bounds.bottom - bounds.top;
}

void Form1Window::RememberNormalBounds() {
  // Hidden, minimised and maximised windows are passed over, so normal_bounds_ keeps the last
  // ordinary rectangle for ReadPlacement.
  if (IsWindowVisible(hwnd_) && !IsIconic(hwnd_) && !IsZoomed(hwnd_)) {
    GetWindowRect(hwnd_, &normal_bounds_);
  }
}

// form_ reports changes only, so this fetches its whole state once for a view that has just been
// attached. The log is cleared before its lines are added, so that they do not appear twice and
// memo_lines_ counts from zero.
void Form1Window::ShowFormState() {
  for (int i = 0; i < kStatusPanelCount; ++i) StatusPanelChanged(i, form_->StatusPanel(i));
  for (MenuItem item :
       {MenuItem::ReceiveMenu, MenuItem::Stop, MenuItem::StartPOP3S1, MenuItem::StopPOP3S1}) {
    MenuEnabledChanged(item, form_->MenuEnabled(item));
  }
  TimerChanged(FormTimer::Timer, form_->Timer(FormTimer::Timer));
  TimerChanged(FormTimer::POP3STimer, form_->Timer(FormTimer::POP3STimer));
  TrayIconChanged(form_->trayIconData);
  ReceiveMenuChanged(form_->ReceiveMenuItems());
  LogCleared();
  LogLinesAppended(form_->Memo());
}

void Form1Window::ShowLogMenu(POINT at) {
  // The chosen item arrives at hwnd_ as WM_COMMAND and is handled in Command.
  TrackPopupMenu(PopupMenu2, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
}

// --- Operations ---

void Form1Window::ShowWindowNow() {
  if (IsIconic(hwnd_)) {
    ShowWindow(hwnd_, SW_RESTORE);
  } else if (maximize_on_show_) {
    // Used up by the first show; after that the window keeps the state the user gave it.
    maximize_on_show_ = false;
    ShowWindow(hwnd_, SW_SHOWMAXIMIZED);
  } else {
    ShowWindow(hwnd_, SW_SHOW);
  }
  SetForegroundWindow(hwnd_);
}

void Form1Window::HideToTray() {
  ShowWindow(hwnd_, SW_HIDE);
  // The test keeps a repeated call, such as the menu command while the entry is already there,
  // from adding it twice.
  if (!tray_shown_) UpdateTray(NIM_ADD);
}

void Form1Window::RestoreFromTray() {
  if (close_.ViewClosed()) return;  // a second start that comes while this one ends
  // Shown before the entry is removed, so that the user has a way to reach the program throughout.
  ShowWindowNow();
  if (tray_shown_) UpdateTray(NIM_DELETE);
}

void Form1Window::ComeForward() {
  if (close_.ViewClosed()) return;
  // Unlike RestoreFromTray, this leaves a tray entry in place, so a visible window and an entry
  // can exist together.
  ShowWindowNow();
}

void Form1Window::TrayMessage(UINT mouse_message) {
  if (mouse_message == WM_LBUTTONDOWN) {
    // A left click hides the window only when the program is active and the window is open on the
    // screen. In the other cases, for instance behind another program's window, the click brings
    // it forward.
    if (app_active_ && IsWindowVisible(hwnd_) && !IsIconic(hwnd_)) {
      HideToTray();
    } else {
      RestoreFromTray();
    }
  } else if (mouse_message == WM_RBUTTONDOWN) {
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if this program
    // is in the foreground.
    SetForegroundWindow(hwnd_);
    TrackPopupMenu(PopupMenu1, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
    // The customary empty message after a tray menu; without it the menu can vanish at once when
    // it is opened the next time.
    PostMessageW(hwnd_, WM_NULL, 0, 0);
  }
}

void Form1Window::UpdateTray(DWORD action) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = kTrayIconId;
  if (action != NIM_DELETE) {
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = LoadTrayIcon(tray_data_.icon, SM_CXSMICON, SM_CYSMICON);
    std::wstring tip = Widen(tray_data_.tip);
    // The count comes from form_'s second status panel with its trailing spaces removed: "3  "
    // adds a second line "3" to the tip, and a blank panel adds none.
    std::string count = form_->StatusPanel(1);
    while (!count.empty() && count.back() == ' ') count.pop_back();
    if (!count.empty()) tip += L"\n" + Widen(count);
    CopyTip(data.szTip, tip);
  }
  // Failures of the notification area are ignored: without Explorer there
  // is none, and TaskbarCreated adds the entry once there is.
  Shell_NotifyIconW(action, &data);
  // Set even when the call failed, because the TaskbarCreated branch of Handle adds the entry
  // again only while this is true.
  if (action == NIM_ADD) tray_shown_ = true;
  if (action == NIM_DELETE) tray_shown_ = false;
}

void Form1Window::UpdateTrayTip() {
  if (tray_shown_) UpdateTray(NIM_MODIFY);
}

bool Form1Window::FormCloseQuery() { return close_.FormCloseQuery(); }

void Form1Window::RequestClose() { close_.RequestClose(); }

void Form1Window::Preferences1Click() {
  if (form_->sessionActive) {
    ShowNotice("POP3セッション中です。セッション中は設定を変更できません。");
    return;
  }
  ShowPreferences(hwnd_, *form_);
}

void Form1Window::Info1Click() { ShowInformation(hwnd_, *form_); }

bool Form1Window::FinishClose(std::chrono::milliseconds limit) {
  // Windows' end of the session may have finished the close already.
  if (close_.step() == CloseStep::kEnded) return WorkersEnded(*form_);
  if (tray_shown_) UpdateTray(NIM_DELETE);
  // Serve the workers' main-thread calls (their last one lets go of them)
  // and the timers, until Finish quits from inside one of them.
  bool done = false;
  const auto run = [&done] {
    bool quit = false;
    while (!done) {
      MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      MSG message;
      while (!done && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          quit = true;
          continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    // A close from inside a message (Windows' end of the session) still
    // has the message loop to end: its quit goes back in the queue.
    if (quit) PostQuitMessage(0);
  };
  return close_.Finish(limit, {.run = run, .quit = [&done] { done = true; }});
}

// --- CloseHost ---

void Form1Window::ShowBusy() { ShowNotice("メール処理中です。"); }

void Form1Window::CloseView() {
  // Read before hiding: after ComeForward the tray entry may still exist, and a hidden window with
  // an entry counts as being in the tray.
  ReadPlacement();
  ShowWindow(hwnd_, SW_HIDE);
  // Ends the message loop, a modal one that the close came from included.
  PostQuitMessage(0);
}

void Form1Window::ShowSaveFailure(const std::string& reason) { ShowNotice(reason); }

// --- FormView ---

void Form1Window::StatusPanelChanged(int panel, const std::string& text) {
  if (panel < 0 || panel >= kStatusPanelCount) return;
  SendMessageW(StatusBar, SB_SETTEXTW, static_cast<WPARAM>(panel),
               reinterpret_cast<LPARAM>(Widen(text).c_str()));
  // UpdateTray takes the count from form_, not from text, so form_ must have stored the new panel
  // text before it reports the change.
  if (panel == 1) UpdateTrayTip();  // the message count
}

void Form1Window::MenuEnabledChanged(MenuItem item, bool enabled) {
  const UINT mark = enabled ? MF_ENABLED : MF_GRAYED;
  if (item == MenuItem::ReceiveMenu) {
    // The items go off with their menu, so that their shortcut keys (F10,
    // Ctrl+1 ...) do nothing.
    EnableMenuItem(MainMenu, 1, MF_BYPOSITION | mark);
    EnableMenuItem(ReceiveMenu, IDM_KA1, MF_BYCOMMAND | mark);
    for (std::size_t i = 0; i < url_items_; ++i) {
      EnableMenuItem(ReceiveMenu, static_cast<UINT>(IDM_URL_ITEM_FIRST + i), MF_BYCOMMAND | mark);
    }
    // Changing an entry of the menu bar does not repaint the bar by itself.
    DrawMenuBar(hwnd_);
    return;
  }
  // MF_BYCOMMAND searches the submenus as well, so the menu that holds the command need not be
  // known.
  EnableMenuItem(MainMenu, MenuCommand(item), MF_BYCOMMAND | mark);
}

void Form1Window::TimerChanged(FormTimer timer, const TimerState& state) {
  // Qualified because the member Timer hides the class of the same name.
  haldwick::Timer& counting = timer == FormTimer::Timer ? Timer : POP3STimer;
  counting.SetInterval(state.interval_ms);
  counting.SetEnabled(state.enabled);
}

void Form1Window::TrayIconChanged(const TrayIconData& data) {
  // Stored first, since UpdateTray takes the icon and the tip from tray_data_.
  tray_data_ = data;
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(LoadTrayIcon(data.icon, SM_CXICON, SM_CYICON)));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadTrayIcon(data.icon, SM_CXSMICON, SM_CYSMICON)));
  if (tray_shown_) UpdateTray(NIM_MODIFY);
}

// The first two entries stay. Deleting position 2 again and again removes the URL items, because
// the rest move up each time. New items take the menu's present state, as they may arrive while it
// is greyed.
void Form1Window::ReceiveMenuChanged(const std::vector<ReceiveMenuItem>& items) {
  while (GetMenuItemCount(ReceiveMenu) > 2) DeleteMenu(ReceiveMenu, 2, MF_BYPOSITION);
  const bool enabled = form_->MenuEnabled(MenuItem::ReceiveMenu);
  // Both ends count, hence the + 1: ids 10 to 19 would give room for 10. URLs beyond the room get
  // no entry, and url_items_ tells MenuEnabledChanged how many there are.
  const std::size_t room = IDM_URL_ITEM_LAST - IDM_URL_ITEM_FIRST + 1;
  url_items_ = items.size() < room ? items.size() : room;
  for (std::size_t i = 0; i < url_items_; ++i) {
    // The caption is the URL unchanged: an "&" in it underlines the next
    // character, and the fetch still takes the whole URL from the item.
    std::wstring caption = Widen(items[i].caption);
    if (items[i].shortcut_digit > 0) {
      // The tab sets the shortcut apart at the right of the menu. This is display text; the key
      // itself works through the accelerator table.
      caption += L"\tCtrl+" + std::to_wstring(items[i].shortcut_digit);
    }
    AppendMenuW(ReceiveMenu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED),
                IDM_URL_ITEM_FIRST + i, caption.c_str());
  }
}

void Form1Window::NewMailStored(std::size_t count) {
  std::wstring text = TextInLanguage(IDS_NEW_MAIL);
  const std::size_t count_at = text.find(L"%1");
  if (count_at != std::wstring::npos) text.replace(count_at, 2, std::to_wstring(count));
  if (tray_shown_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd_;
    data.uID = kTrayIconId;
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    CopyTip(data.szInfoTitle, Widen(kApplicationTitle));
    CopyTip(data.szInfo, text);
    Shell_NotifyIconW(NIM_MODIFY, &data);
    return;
  }
  if (GetForegroundWindow() != hwnd_) {
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = hwnd_;
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
  }
}

void Form1Window::LogLinesAppended(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::wstring text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before a line, not after it, so the pane has no empty last line: a, b and c
    // added to an empty pane give "a\r\nb\r\nc".
    if (i > 0 || memo_lines_ > 0) text += L"\r\n";
    text += Widen(lines[i]);
  }
  const LRESULT end = SendMessageW(Memo, WM_GETTEXTLENGTH, 0, 0);
  // An empty selection at the end makes the replacement below an insertion; otherwise it would
  // overwrite whatever the user had selected. FALSE keeps it out of the undo buffer.
  SendMessageW(Memo, EM_SETSEL, static_cast<WPARAM>(end), end);
  SendMessageW(Memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  memo_lines_ += lines.size();
  // As TForm1's own copy: the oldest lines go first.
  const std::size_t limit = form_->MemoLineLimit();
  if (memo_lines_ > limit) {
    // With 1005 lines and a limit of 1000, drop is 5. Line index 5 is the sixth line, so deleting
    // up to its first character removes the five oldest.
    const std::size_t drop = memo_lines_ - limit;
    const LRESULT cut = SendMessageW(Memo, EM_LINEINDEX, static_cast<WPARAM>(drop), 0);
    // EM_LINEINDEX gives -1 for a line that does not exist; then nothing is cut and the count
    // stays as it is.
    if (cut > 0) {
      SendMessageW(Memo, EM_SETSEL, 0, cut);
      SendMessageW(Memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
      memo_lines_ = limit;
    }
  }
  // The caret at the start of the last line: the pane follows the newest
  // line and shows the lines from their first column, as the time stamps
  // begin there.
  const LRESULT last = SendMessageW(Memo, EM_GETLINECOUNT, 0, 0) - 1;
  const LRESULT start = SendMessageW(Memo, EM_LINEINDEX, static_cast<WPARAM>(last), 0);
  SendMessageW(Memo, EM_SETSEL, static_cast<WPARAM>(start), start);
  SendMessageW(Memo, EM_SCROLLCARET, 0, 0);
}

void Form1Window::LogCleared() {
  SetWindowTextW(Memo, L"");
  // Back to zero, so that the next line is written without a break before it.
  memo_lines_ = 0;
}

}  // namespace haldwick
