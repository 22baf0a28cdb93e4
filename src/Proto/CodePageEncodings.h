#ifndef PROTO_CODEPAGEENCODINGS_H_
#define PROTO_CODEPAGEENCODINGS_H_

namespace proto {

// Makes the documents' declared encodings that libxml2 cannot read by
// itself readable: on Windows, where libxml2 has no iconv, the system's
// code pages (GBK and GB2312 as code page 936, Big5, Shift_JIS, EUC-KR,
// windows-1250 to 1258) through handlers of the library's own over
// MultiByteToWideChar and WideCharToMultiByte; on POSIX nothing (libxml2
// reads them through iconv). Called once, after xmlInitParser, before any
// document is parsed. Never throws.
void RegisterCodePageEncodings();

}  // namespace proto

#endif  // PROTO_CODEPAGEENCODINGS_H_
