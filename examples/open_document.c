/* Keeps one document open on a printer across calls, then releases it for printing.
 *
 *   open_document PRINTER
 *
 * Prints the result code and job id of each call. */
#include <QuvPrinterLib.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: open_document PRINTER\n");
    return 2;
  }
  int32_t first = 0, second = 0;
  int32_t r1 = QuvStartDoc(argv[1], &first);
  printf("QuvStartDoc: %d job %d\n", r1, first);
  if (r1 != QUV_OK) return 1;
  int32_t r2 = QuvStartDoc(argv[1], &second); /* already open: 1 and the same job */
  printf("QuvStartDoc: %d job %d\n", r2, second);
  int32_t r3 = QuvEndDoc(argv[1]);
  printf("QuvEndDoc: %d\n", r3);
  return (r2 == QUV_INFO && second == first && r3 == QUV_OK) ? 0 : 1;
}
