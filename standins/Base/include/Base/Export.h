#ifndef BASE_EXPORT_H_
#define BASE_EXPORT_H_

// Symbol export for the base library. Everything else stays hidden.
#if defined(_WIN32)
#if defined(BASE_BUILDING_LIBRARY)
#define BASE_API __declspec(dllexport)
#else
#define BASE_API __declspec(dllimport)
#endif
#else
#define BASE_API __attribute__((visibility("default")))
#endif

// For class templates whose instantiations other modules export: each
// instantiation takes the visibility of its template arguments, so
// CSingleton<T> is exported exactly when T is.
#if defined(_WIN32)
#define BASE_TEMPLATE_VISIBLE
#else
#define BASE_TEMPLATE_VISIBLE __attribute__((visibility("default")))
#endif

#endif  // BASE_EXPORT_H_
