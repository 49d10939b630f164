// TForm7, the Information dialog, on Win32: the title, the notice line, the
// home page and the mail address in read-only edits without a border (each
// with its menu, and a double click that opens it), and the POP3 server
// certificate's fingerprint.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "app/form1.h"
#include "app/preferences.h"
#include "app/win/dialog_controls_win.h"
#include "app/win/dialogs_resource_win.h"
#include "app/win/dialogs_win.h"
#include "app/win/resource_win.h"
#include "app/win/resources_win.h"
#include "platform/win_text.h"
#include "product/application_title.h"

namespace haldwick {
namespace {

constexpr UINT_PTR kAddressSubclassId = 1;
constexpr int kPictureSize = 32;

// Asks the shell to open `text` with the verb "open"; a failure (no browser
// or mail program) is not reported.
void OpenWithShell(HWND parent, const std::string& text) {
  ShellExecuteW(parent, L"open", Widen(text).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The address edits' own menu and double click, in place of the edit's.
LRESULT CALLBACK AddressEditProc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam,
                                 UINT_PTR /*id*/, DWORD_PTR /*data*/) {
  const bool url = GetDlgCtrlID(edit) == IDC_EDIT1;
  HWND dialog = GetParent(edit);
  switch (message) {
    case WM_CONTEXTMENU: {
      POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      if (at.x == -1 && at.y == -1) {  // from the keyboard: below the edit
        RECT bounds;
        GetWindowRect(edit, &bounds);
        at = {bounds.left, bounds.bottom};
      }
      HMENU menus = LoadMenuInLanguage(url ? IDR_FORM7_URL_MENU : IDR_FORM7_MAIL_MENU);
      TrackPopupMenu(GetSubMenu(menus, 0), TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, dialog,
                     nullptr);
      DestroyMenu(menus);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      PostMessageW(dialog, WM_COMMAND, url ? IDM_OPEN1 : IDM_N1, 0);
      return 0;
    case WM_NCDESTROY:
      RemoveWindowSubclass(edit, &AddressEditProc, kAddressSubclassId);
      break;
    default:
      break;
  }
  return DefSubclassProc(edit, message, wparam, lparam);
}

class TForm7 {
 public:
  explicit TForm7(TForm1& form) : form_(form) {}
  TForm7(const TForm7&) = delete;
  TForm7& operator=(const TForm7&) = delete;
  ~TForm7() {
    if (font_ != nullptr) DeleteObject(font_);
    if (title_font_ != nullptr) DeleteObject(title_font_);
    if (picture_ != nullptr) DestroyIcon(picture_);
  }

  void Run(HWND owner) {
    owner_ = owner;
    DialogInLanguage(IDD_FORM7, owner, &Proc, reinterpret_cast<LPARAM>(this));
  }

 private:
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      auto* self = reinterpret_cast<TForm7*>(lparam);
      self->hwnd_ = dialog;
      self->Create();
      // The focus on OK, so that no address opens selected.
      SetFocus(GetDlgItem(dialog, IDOK));
      return FALSE;
    }
    auto* self = reinterpret_cast<TForm7*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr || message != WM_COMMAND) return FALSE;
    return self->Command(LOWORD(wparam));
  }

  void Create() {
    font_ = MakeDialogFont();
    title_font_ = MakeDialogFont(true);
    UseFont(hwnd_, font_);
    SendDlgItemMessageW(hwnd_, IDC_FORM7_LABEL1, WM_SETFONT,
                        reinterpret_cast<WPARAM>(title_font_), FALSE);
    SetControlText(hwnd_, IDC_FORM7_LABEL1, kApplicationTitle);
    SetControlText(hwnd_, IDC_FORM7_LABEL3, kInformationNotice);
    SetControlText(hwnd_, IDC_EDIT1, kHomePageURL);
    SetControlText(hwnd_, IDC_EDIT2, kAuthorMailAddress);
    SetControlText(hwnd_, IDC_FORM7_FINGERPRINT_EDIT,
                   InformationFingerprint(form_.pop3CertificateFingerprint));
    picture_ = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                             MAKEINTRESOURCEW(IDI_TRAY_NORMAL), IMAGE_ICON,
                                             kPictureSize, kPictureSize, 0));
    if (picture_ != nullptr) {
      SendDlgItemMessageW(hwnd_, IDC_IMAGE1, STM_SETICON, reinterpret_cast<WPARAM>(picture_), 0);
    }
    for (int id : {IDC_EDIT1, IDC_EDIT2}) {
      SetWindowSubclass(GetDlgItem(hwnd_, id), &AddressEditProc, kAddressSubclassId, 0);
    }
  }

  INT_PTR Command(int id) {
    switch (id) {
      case IDM_URL1:  // "Copy URL"
        CopyWholeText(GetDlgItem(hwnd_, IDC_EDIT1));
        return TRUE;
      case IDM_OPEN1:  // "Open", also a double click on the address
        OpenWithShell(owner_, kHomePageURL);
        return TRUE;
      case IDM_E1:  // "Copy Mail address"
        CopyWholeText(GetDlgItem(hwnd_, IDC_EDIT2));
        return TRUE;
      case IDM_N1:  // "Send Mail", also a double click on the address
        OpenWithShell(owner_, AuthorMailURL());
        return TRUE;
      case IDOK:  // Button2
      case IDCANCEL:
        EndDialog(hwnd_, id);
        return TRUE;
      default:
        return FALSE;
    }
  }

  TForm1& form_;
  HWND owner_ = nullptr;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  HFONT title_font_ = nullptr;
  HICON picture_ = nullptr;
};

}  // namespace

void ShowInformation(HWND owner, TForm1& form) {
  TForm7 Form7(form);
  Form7.Run(owner);
}

}  // namespace haldwick
