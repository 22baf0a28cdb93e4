#ifndef COMMON_EXPORT_H_
#define COMMON_EXPORT_H_

// Marks what CommonMethodLib exports; everything else is hidden.
#if defined(_WIN32)
#if defined(COMMONMETHODLIB_BUILDING_LIBRARY)
#define COMMONMETHODLIB_API __declspec(dllexport)
#else
#define COMMONMETHODLIB_API __declspec(dllimport)
#endif
#else
#define COMMONMETHODLIB_API __attribute__((visibility("default")))
#endif

#endif  // COMMON_EXPORT_H_
