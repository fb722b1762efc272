/* Test-only: stands in for the operator in front of a message box. Waits up
 * to a minute for a message box (a dialog of class "#32770") whose title is
 * the first argument, writes its text in UTF-8 to standard output, presses
 * its OK button and exits 0; exits 1 when no such box came.
 *
 *   message_box_reader.exe norvyn
 */

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

/* The box's text is its one static control with text (the icon's has none). */
static BOOL CALLBACK readStatic(HWND child, LPARAM found) {
  wchar_t kind[16];
  if (GetClassNameW(child, kind, 16) == 0 || _wcsicmp(kind, L"Static") != 0) return TRUE;
  int length = GetWindowTextLengthW(child);
  if (length == 0) return TRUE;
  wchar_t* text = (wchar_t*)calloc((size_t)length + 1, sizeof(wchar_t));
  GetWindowTextW(child, text, length + 1);
  *(wchar_t**)found = text;
  return FALSE;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fwprintf(stderr, L"usage: message_box_reader TITLE\n");
    return 2;
  }
  for (int waited = 0; waited < 600; ++waited) {
    HWND box = FindWindowW(L"#32770", argv[1]);
    if (box != NULL) {
      wchar_t* text = NULL;
      /* The box may still be filling itself in: try for a while. */
      for (int tries = 0; text == NULL && tries < 50; ++tries) {
        EnumChildWindows(box, readStatic, (LPARAM)&text);
        if (text == NULL) Sleep(100);
      }
      if (text != NULL) {
        int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
        char* utf8 = (char*)malloc((size_t)size);
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, NULL, NULL);
        _setmode(_fileno(stdout), _O_BINARY);
        fwrite(utf8, 1, (size_t)size - 1, stdout);
        fflush(stdout);
      }
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return text != NULL ? 0 : 1;
    }
    Sleep(100);
  }
  fwprintf(stderr, L"no message box titled %ls\n", argv[1]);
  return 1;
}
