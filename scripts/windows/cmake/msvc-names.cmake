# Included after project() (CMAKE_PROJECT_INCLUDE): names DLLs and import
# libraries as the project names them, without mingw's "lib" prefix, so that
# APR's libapr-1 stays libapr-1.dll as in its Windows builds, and not
# liblibapr-1.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
set(CMAKE_STATIC_LIBRARY_PREFIX "")
