/* The C side of OrvaClientTest: calls only a C host can make. */
#ifndef ORVA_UNIT_FROM_C_H
#define ORVA_UNIT_FROM_C_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads and writes fields outside the list of orva_unit_field; the number of
 * answers other than the documented ones (0 when all are right, -1 when the
 * unit could not be made). */
int OrvaUnitFromCUnknownFields(void);

#ifdef __cplusplus
}
#endif

#endif
