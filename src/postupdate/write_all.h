#pragma once
// Writing a whole buffer to a file handle, for the journal and the copies the program makes.
// Short writes are continued and interrupted ones retried; false on any other failure, with
// errno from the failing call (POSIX write; Windows WriteFile).

#include <cstddef>

#include "folder_handle.h"

bool WriteAll(NativeHandle file, const void* data, std::size_t size);
