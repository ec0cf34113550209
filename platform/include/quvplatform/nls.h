/* Character-set facts of a code page, for code that walks 8-bit text character by character. */
#ifndef QUVPLATFORM_NLS_H
#define QUVPLATFORM_NLS_H

#include "types.h"

QUV_EXTERN_C_BEGIN

/* TRUE when `b` begins a character of more than one byte in the code page (CP_ACP: the ANSI
 * code page, see kernel.h), so the byte after it belongs to the same character. FALSE for
 * single-byte code pages and on failure. */
QUV_API BOOL IsDBCSLeadByteEx(UINT codePage, BYTE b);

QUV_EXTERN_C_END

#endif
