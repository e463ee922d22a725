#pragma once
// An open file of the platform's own: a descriptor on POSIX, a HANDLE on Windows. Always
// binary (no text translation on Windows, where open() without O_BINARY would turn "\n" into
// "\r\n" and stop reading at byte 0x1A), never inherited by a started program, and the path is
// UTF-8 (the wide API on Windows). Paths are native ones: NativePath has been applied.
//
// Reads and writes at an offset do not move a shared position, so several threads may read
// one handle at once; Write (at the current position) is for one thread.

#include <cstddef>
#include <cstdint>
#include <string>

struct FileStatus {
  bool regular = false;
  bool folder = false;
  std::uint64_t size = 0;
  // Together the file's identity: device and inode on POSIX, volume serial number and file
  // index on Windows.
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  // The number of names (hard links) the file has.
  std::uint32_t links = 0;
  // Permission bits (rwx for owner, group, others). Windows has none: 0644, or 0444 for a
  // read-only file.
  unsigned mode = 0;
};

class FileHandle {
 public:
  enum class Access {
    kRead,            // an existing file, read-only
    kCreateNew,       // a new file, write-only; fails when the name exists
    kReadWrite,       // an existing file, read and write
    kCreateReadWrite  // read and write; created when absent, emptied when present
  };

  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle() { Close(); }

  // Opens `path`; false on failure, with *existed telling kCreateNew's refusal of a present
  // name from any other failure.
  bool Open(const std::string& path, Access access, bool* existed = nullptr);
  // Takes over a descriptor or HANDLE opened by a platform service of its own.
  static FileHandle Adopt(std::intptr_t handle);
  bool IsOpen() const { return m_handle != kClosed; }

  // Exactly `length` bytes at `offset`; false on an error or an early end of file.
  bool ReadAt(void* buffer, std::size_t length, std::uint64_t offset) const;
  // Up to `length` bytes at `offset`: the count, 0 at the end of the file, -1 on an error.
  std::int64_t ReadSomeAt(void* buffer, std::size_t length, std::uint64_t offset) const;
  // All `length` bytes at `offset`.
  bool WriteAt(const void* bytes, std::size_t length, std::uint64_t offset) const;
  // All `length` bytes at the current position.
  bool Write(const void* bytes, std::size_t length) const;

  bool Status(FileStatus* status) const;
  bool SetSize(std::uint64_t size) const;
  // Permission bits; Windows keeps the folder's inherited access rules and ignores them.
  bool SetMode(unsigned mode) const;
  // The file will be read from start to end (a hint; POSIX only).
  void AdviseSequential() const;

  // False when the system reports a failure on closing (a write it could not finish).
  bool Close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t m_handle = kClosed;  // the descriptor, or the HANDLE's value
};
