/* Test-only: what norvyn.exe starts as its browser (NORVYN_BROWSER) when it
 * runs under wine on Linux, where the browser is the system's Chromium.
 *
 * A Linux program that a Windows program starts under wine gets wine's own
 * standard streams rather than the pipe it was given, and wine returns no
 * process handle for it, so neither the endpoint line nor the browser's
 * exit would reach norvyn.exe. This program sits in between:
 *  1. it starts chromium-wrapper.sh (beside this program) with its own
 *     arguments unchanged; the wrapper maps the Windows paths among them;
 *  2. it waits for DevToolsActivePort in the profile folder and writes the
 *     line Chromium writes, "DevTools listening on ws://127.0.0.1:PORT/PATH",
 *     to its own standard error, which is norvyn.exe's pipe;
 *  3. it ends once the DevTools port stops answering and the wrapper has
 *     removed BrowserStandInRunning from the profile folder, which it does
 *     after Chromium has ended and its Linux-only links are gone: then the
 *     browser is gone, and the profile folder is norvyn.exe's to remove, as
 *     when the browser's own process ends.
 * Every wait has a limit, so it ends by itself whatever the browser does;
 * the wrapper ends Chromium once this program is gone, the way a Job object
 * ends a Windows browser with the process it holds. */

/* winsock2.h before windows.h, kept apart so formatting cannot reorder them. */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

enum {
  kEndpointWaitMs = 60 * 1000, /* Chromium writes the file in about a second */
  kLifeMs = 30 * 60 * 1000,    /* no test keeps a window open this long */
  kPollMs = 100,
  kConnectWaitMs = 2000,
  kShutdownWaitMs = 15 * 1000 /* Chromium's own shutdown after its port closed */
};

static void say(const char* text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}

/* Appends `arg` to `line` quoted so that CommandLineToArgvW gives it back
 * unchanged: backslashes double only where a quote follows them. */
static void appendQuoted(wchar_t* line, size_t size, const wchar_t* arg) {
  size_t n = wcslen(line);
  if (n > 0 && n + 1 < size) line[n++] = L' ';
  if (n + 1 < size) line[n++] = L'"';
  for (const wchar_t* p = arg;; ++p) {
    size_t slashes = 0;
    while (*p == L'\\') ++p, ++slashes;
    size_t copies = *p == L'"' ? slashes * 2 + 1 : *p == 0 ? slashes * 2 : slashes;
    for (size_t i = 0; i < copies && n + 1 < size; ++i) line[n++] = L'\\';
    if (*p == 0) break;
    if (n + 1 < size) line[n++] = *p;
  }
  if (n + 1 < size) line[n++] = L'"';
  line[n] = 0;
}

/* Reads "PORT\nPATH" from the profile's DevToolsActivePort into the
 * endpoint line; false while the file is missing or incomplete. */
static int readEndpoint(const wchar_t* file, char* line, size_t size, unsigned short* port) {
  HANDLE handle =
      CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                  OPEN_EXISTING, 0, NULL);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  char text[512];
  DWORD got = 0;
  BOOL read = ReadFile(handle, text, sizeof text - 1, &got, NULL);
  CloseHandle(handle);
  if (!read) return 0;
  text[got] = 0;
  char* newline = strchr(text, '\n');
  if (newline == NULL || newline[1] != '/') return 0;
  *newline = 0;
  char* path = newline + 1;
  path[strcspn(path, "\r\n")] = 0;
  long number = strtol(text, NULL, 10);
  if (number <= 0 || number > 65535) return 0;
  *port = (unsigned short)number;
  snprintf(line, size, "DevTools listening on ws://127.0.0.1:%ld%s\n", number, path);
  return 1;
}

/* Whether something accepts connections on 127.0.0.1:port. A connect that
 * neither succeeds nor fails within the limit counts as answering: a busy
 * browser is still a browser. */
static int answers(unsigned short port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 1;
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int up = 1;
  if (connect(s, (struct sockaddr*)&address, sizeof address) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      up = 0;
    } else {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      struct timeval wait = {kConnectWaitMs / 1000, (kConnectWaitMs % 1000) * 1000};
      if (select(0, NULL, &writable, &failed, &wait) > 0 && FD_ISSET(s, &failed)) up = 0;
    }
  }
  closesocket(s);
  return up;
}

int wmain(int argc, wchar_t** argv) {
  const wchar_t* profile = NULL;
  static const wchar_t kProfileFlag[] = L"--user-data-dir=";
  for (int i = 1; i < argc; ++i) {
    if (wcsncmp(argv[i], kProfileFlag, wcslen(kProfileFlag)) == 0)
      profile = argv[i] + wcslen(kProfileFlag);
  }
  if (profile == NULL) {
    say("browser stand-in: no --user-data-dir\n");
    return 2;
  }

  wchar_t wrapper[MAX_PATH];
  DWORD length = GetModuleFileNameW(NULL, wrapper, MAX_PATH);
  wchar_t* slash = wcsrchr(wrapper, L'\\');
  if (length == 0 || length >= MAX_PATH || slash == NULL) return 2;
  wcscpy(slash + 1, L"chromium-wrapper.sh");
  static wchar_t command[32768];
  appendQuoted(command, 32768, wrapper);
  for (int i = 1; i < argc; ++i) appendQuoted(command, 32768, argv[i]);
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
    char text[128];
    snprintf(text, sizeof text, "browser stand-in: cannot start the wrapper (error %lu)\n",
             GetLastError());
    say(text);
    return 2;
  }

  wchar_t portFile[MAX_PATH * 2];
  _snwprintf(portFile, MAX_PATH * 2, L"%ls\\DevToolsActivePort", profile);
  portFile[MAX_PATH * 2 - 1] = 0;
  char line[600];
  unsigned short port = 0;
  DWORD begun = GetTickCount();
  while (!readEndpoint(portFile, line, sizeof line, &port)) {
    if (GetTickCount() - begun > kEndpointWaitMs) {
      say("browser stand-in: no DevToolsActivePort from the browser\n");
      return 3;
    }
    Sleep(kPollMs);
  }
  say(line);

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 4;
  while (answers(port)) {
    if (GetTickCount() - begun > kLifeMs) {
      say("browser stand-in: ending after its longest life\n");
      return 5;
    }
    Sleep(kPollMs);
  }
  wchar_t runningFile[MAX_PATH * 2];
  _snwprintf(runningFile, MAX_PATH * 2, L"%ls\\BrowserStandInRunning", profile);
  runningFile[MAX_PATH * 2 - 1] = 0;
  DWORD closed = GetTickCount();
  while (GetFileAttributesW(runningFile) != INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - closed > kShutdownWaitMs) {
      say("browser stand-in: the browser still holds its profile folder\n");
      return 6;
    }
    Sleep(kPollMs);
  }
  return 0;
}
