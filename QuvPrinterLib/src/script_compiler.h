// The command-script compiler: hexadecimal byte pairs, "quoted text" and <included files> to the
// bytes they stand for. Used by QuvPrint and by the quvprint tool's compile command, so what the
// tool shows is byte for byte what the library spools.
#ifndef QUVPRINTERLIB_SCRIPT_COMPILER_H
#define QUVPRINTERLIB_SCRIPT_COMPILER_H

#include <cstdint>

#include "byte_stream.h"

namespace quv::lib {

// Compiles the script read from `in` into `out`. Include names are ANSI paths, relative ones
// taken from the current directory. Returns 0, or the library's result code:
//   QUV_ERR_OPEN_FILE (-5)        an included file cannot be opened or read, or reading the
//                                 script failed;
//   QUV_ERR_INCLUDE_UNCLOSED (-6) the script ends inside an include name;
//   QUV_ERR_CREATE_FILE (-7)      writing the compiled bytes failed.
// On a failure `out` holds part of the result, which the caller must not use.
int32_t CompileScript(ByteReader& in, ByteWriter& out);

}  // namespace quv::lib

#endif
