/* Closing handles of the platform layer.
 *
 * Error rule for this header: CloseHandle returns FALSE and sets the last error on failure. */
#ifndef QUVPLATFORM_HANDLEAPI_H
#define QUVPLATFORM_HANDLEAPI_H

#include "types.h"

QUV_EXTERN_C_BEGIN

/* Closes a kernel-object handle (a file mapping, and the other kinds the layer hands out as
 * CloseHandle objects). A handle is closed once: closing it again, closing a null handle or a
 * handle of another kind (a printer handle goes to ClosePrinter) fails with ERROR_INVALID_HANDLE. */
QUV_API BOOL CloseHandle(HANDLE hObject);

QUV_EXTERN_C_END

#endif
