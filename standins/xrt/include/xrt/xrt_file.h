#ifndef XRT_XRT_FILE_H_
#define XRT_XRT_FILE_H_

// Portable runtime file primitives. Paths are narrow text in the local code
// page and may mix '/' and '\' separators, end with a separator and hold ".."
// segments. Every function returns 0 on success and another value on
// failure; only an allocation failure (std::bad_alloc) may leave a call.

#if defined(_WIN32)
#if defined(XRT_BUILDING_LIBRARY)
#define XRT_API __declspec(dllexport)
#else
#define XRT_API __declspec(dllimport)
#endif
#else
#define XRT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// mode 0 tests existence only. 0: the path exists.
XRT_API int XRT_AccessFile(const char* path, int mode);

// Creates one directory level; the parent must exist. 0: created.
XRT_API int XRT_MakeDir(const char* path);

// Copies a regular file. failIfExists 0 overwrites the destination, 1 refuses
// when it exists. The destination appears whole or not at all. 0: copied.
XRT_API int XRT_CopyFile(const char* source, const char* destination, int failIfExists);

#ifdef __cplusplus
}
#endif

#endif  // XRT_XRT_FILE_H_
