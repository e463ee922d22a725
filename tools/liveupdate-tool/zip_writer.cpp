/*
 * Builds a ZIP archive through minizip, one entry at a time: AddFile and AddData both go through
 * OpenEntry, write their bytes and end in CloseEntry. Create must succeed first. The first failure
 * leaves a message in m_error, which makes OpenEntry refuse further entries and Close return
 * false, so a caller may add everything and check only Close.
 */
#include "zip_writer.h"

#include <minizip/zip.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "tavcommon/file_rules.h"

namespace {

// "Version made by": Unix (3) in the high byte, so that readers take the external attributes'
// high 16 bits as the file's mode; ZIP 2.0 in the low byte.
constexpr uLong kMadeByUnix = (3 << 8) | 20;
constexpr unsigned kDataMode = 0644;  // entries made from memory

}  // namespace

// Reached with an open handle only when Close was not called; the result of closing is dropped
// here.
ZipWriter::~ZipWriter() {
  if (m_zip) zipClose(static_cast<zipFile>(m_zip), nullptr);
}

bool ZipWriter::Create(const std::string& path) {
  m_path = path;
  m_error.clear();
  m_zip = zipOpen(NativePath(path).c_str(), APPEND_STATUS_CREATE);
  if (!m_zip) m_error = "cannot create " + path;
  return m_zip != nullptr;
}

bool ZipWriter::OpenEntry(const std::string& entryName, bool deflate, unsigned mode) {
  if (!m_zip || !m_error.empty()) return false;
  zip_fileinfo info{};
  // The month stays 0, which is January here, but a day of 0 would be no valid date.
  info.tmz_date.tm_mday = 1;
  info.tmz_date.tm_year = 1980;
  // Mode 0755 becomes 0100755 (0x81ED), stored as 0x81ED0000; set-user-ID and similar bits are
  // masked off.
  info.external_fa = static_cast<uLong>(S_IFREG | (mode & 0777)) << 16;
  if (zipOpenNewFileInZip4(static_cast<zipFile>(m_zip), entryName.c_str(), &info, nullptr, 0,
                           nullptr, 0, nullptr, deflate ? Z_DEFLATED : 0,
                           deflate ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                           Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0) != ZIP_OK) {
    m_error = "cannot add " + entryName + " to " + m_path;
    return false;
  }
  return true;
}

bool ZipWriter::CloseEntry(bool ok) {
  // The call stands before "&& ok" so that the entry is closed even after a failed write.
  ok = zipCloseFileInZip(static_cast<zipFile>(m_zip)) == ZIP_OK && ok;
  if (!ok && m_error.empty()) m_error = "cannot write " + m_path;
  return ok;
}

bool ZipWriter::AddFile(const std::string& entryName, const std::string& filePath, bool deflate) {
  FILE* file = std::fopen(NativePath(filePath).c_str(), "rb");
  if (!file) {
    m_error = "cannot read " + filePath;
    return false;
  }
  struct stat st;
  if (fstat(fileno(file), &st) != 0) {
    std::fclose(file);
    m_error = "cannot read " + filePath;
    return false;
  }
  if (!OpenEntry(entryName, deflate, static_cast<unsigned>(st.st_mode))) {
    std::fclose(file);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  std::size_t n;
  while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    ok = zipWriteInFileInZip(static_cast<zipFile>(m_zip), buffer.data(),
                             static_cast<unsigned>(n)) == ZIP_OK;
  }
  // fread returns 0 both at the end and on an error. Setting the message before CloseEntry keeps
  // its general one from being used.
  if (std::ferror(file)) {
    ok = false;
    m_error = "cannot read " + filePath;
  }
  std::fclose(file);
  return CloseEntry(ok);
}

bool ZipWriter::AddData(const std::string& entryName, const std::string& data, bool deflate) {
  if (!OpenEntry(entryName, deflate, kDataMode)) return false;
  const bool ok = zipWriteInFileInZip(static_cast<zipFile>(m_zip), data.data(),
                                      static_cast<unsigned>(data.size())) == ZIP_OK;
  return CloseEntry(ok);
}

bool ZipWriter::Close() {
  if (!m_zip) return false;
  const bool ok = zipClose(static_cast<zipFile>(m_zip), nullptr) == ZIP_OK;
  // Cleared even on failure, so the destructor does not close the handle twice.
  m_zip = nullptr;
  if (!ok && m_error.empty()) m_error = "cannot finish " + m_path;
  return ok && m_error.empty();
}
