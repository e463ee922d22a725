// fetch: the resumable transfer of one file, as the download engine fetches its
// configuration files.
#include <cstdio>

#include "command.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/http_file_downloader.h"
#include "tavcommon/log.h"

namespace {

bool IsHttpUrl(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// NAME is joined to DESTDIR, so it must be a plain file name.
bool IsPlainFileName(const std::string& name) {
  // Both kinds of slash are refused, and "." and ".." name folders, so the file cannot land
  // outside DESTDIR.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

int RunFetch(const Arguments& args) {
  if (args.size() < 3)
    return Fail("usage: fetch URL DESTDIR NAME [--size N] [--size-from-transfer] [--verbose]");
  DownloadFileItem item;
  item.url = args[0];
  item.directory = args[1];
  item.fileName = args[2];
  bool verbose = false;
  // Options may come in any order after the three fixed arguments. A --size whose number is
  // missing or malformed fails its condition and ends in the last branch as an unexpected
  // argument.
  for (std::size_t i = 3; i < args.size(); ++i) {
    unsigned long long size = 0;
    if (args[i] == "--verbose") {
      verbose = true;
    } else if (args[i] == "--size-from-transfer") {
      item.sizeFromTransfer = true;
    } else if (args[i] == "--size" && i + 1 < args.size() && ParseCount(args[i + 1], size)) {
      item.expectedSize = static_cast<double>(size);
      // Steps over the number, which belongs to --size.
      ++i;
    } else {
      return Fail("fetch: unexpected argument '" + args[i] + "'");
    }
  }
  if (!IsHttpUrl(item.url)) return Fail("fetch: URL must start with http:// or https://");
  if (!IsPlainFileName(item.fileName)) return Fail("fetch: NAME must be a plain file name");
  if (!DirectoryExists(item.directory)) return Fail("fetch: no folder " + item.directory);
  if (item.directory.back() != '/' && item.directory.back() != '\\') item.directory += '/';

  // The transfer's log lines go to stderr; libcurl's trace joins them with --verbose.
  LogSink::Instance().SetOutputMode(LOG_TO_CONSOLE);
  LogEnable(true);
  HttpFileDownloader::SetTrace(verbose);

  // The outcome is read from this vector after Run; `item` is only the copy it was filled from and
  // keeps its initial flags.
  std::vector<DownloadFileItem> items{item};
  const int code = HttpFileDownloader(items).Run();
  const DownloadFileItem& done = items.front();
  std::printf("finished=%d verified=%d code=%d\n", done.finished ? 1 : 0, done.sizeVerified ? 1 : 0,
              code);
  // Sends the result line out before Fail writes to stderr, so the two appear in order when both
  // streams go to one place.
  std::fflush(stdout);
  // The exit status rests on these two flags; `code` is printed for the caller but does not decide
  // it.
  if (!done.finished) return Fail("fetch: transfer not finished");
  if (!done.sizeVerified) return Fail("fetch: size not verified");
  return 0;
}

const CommandRegistration kFetch{
    "fetch",
    "URL DESTDIR NAME [--size N] [--size-from-transfer] [--verbose]  resumable transfer of one "
    "file; "
    "prints finished=<0|1> verified=<0|1> code=<n>",
    &RunFetch};

}  // namespace
