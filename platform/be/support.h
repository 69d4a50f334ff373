// Basic types of the platform layer: status codes, type codes, time.
#pragma once

#include <cstdint>

using status_t = int32_t;
using type_code = uint32_t;
using bigtime_t = int64_t;  // microseconds

constexpr status_t B_OK = 0;
constexpr status_t B_ERROR = -1;

// Sleeps the calling thread for the given number of microseconds.
void snooze(bigtime_t microseconds);

// Status codes: 0 for success, a negative errno value for each kind of failure,
// so that a failing system call's status passes through unchanged (-errno).
// B_ERROR (-1) coincides with -EPERM.
constexpr status_t B_NO_MEMORY = -12;       // -ENOMEM
constexpr status_t B_BAD_VALUE = -22;       // -EINVAL
constexpr status_t B_ENTRY_NOT_FOUND = -2;  // -ENOENT
constexpr status_t B_FILE_EXISTS = -17;     // -EEXIST
constexpr status_t B_NOT_ALLOWED = -13;     // -EACCES
constexpr status_t B_NO_INIT = -77;         // -EBADFD: the object was never set up
constexpr status_t B_NAME_TOO_LONG = -36;   // -ENAMETOOLONG
constexpr status_t B_NAME_NOT_FOUND = -42;  // -ENOMSG: no field of that name
constexpr status_t B_BAD_TYPE = -84;        // -EILSEQ: a field or attribute of another type
constexpr status_t B_BAD_INDEX = -34;       // -ERANGE
constexpr status_t B_NOT_SUPPORTED = -95;   // -EOPNOTSUPP: e.g. no extended attributes here
constexpr status_t B_ATTR_NOT_FOUND = -61;  // -ENODATA: the node has no such attribute
constexpr status_t B_BAD_PORT_ID = -32;     // -EPIPE: the looper is not running

// Type codes of typed values (attributes, message fields): four characters,
// the first in the most significant byte.
constexpr type_code B_ANY_TYPE = 0x414E5954;          // 'ANYT'
constexpr type_code B_INT32_TYPE = 0x4C4F4E47;        // 'LONG'
constexpr type_code B_INT64_TYPE = 0x4C4C4E47;        // 'LLNG'
constexpr type_code B_BOOL_TYPE = 0x424F4F4C;         // 'BOOL'
constexpr type_code B_TIME_TYPE = 0x54494D45;         // 'TIME'
constexpr type_code B_FLOAT_TYPE = 0x464C4F54;        // 'FLOT'
constexpr type_code B_STRING_TYPE = 0x43535452;       // 'CSTR'
constexpr type_code B_MIME_STRING_TYPE = 0x4D494D53;  // 'MIMS'
constexpr type_code B_RAW_TYPE = 0x52415754;          // 'RAWT': bytes of no known type
