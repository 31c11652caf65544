/* Calls of the unit accessors as a C host makes them: in C any int may be
 * passed as an orva_unit_field, also one outside the list. */
#include <string.h>

#include "OrvaUnitFromC.h"
#include "Platform/MediaClientC/orva_client.h"

int OrvaUnitFromCUnknownFields(void) {
  static const int kFields[] = {-1, -1000, 23, 31, 32, 1000, 0x7FFFFFFF};
  unsigned char bytes[ORVA_UNIT_HEADER_SIZE + 8];
  orva_unit* unit = (orva_unit*)bytes;
  size_t i;
  int wrong = 0;
  memset(bytes, 0, sizeof bytes);
  if (orva_unit_init(unit, 1, 8) != ORVA_RESULT_OK) return -1;
  for (i = 0; i < sizeof kFields / sizeof kFields[0]; ++i) {
    const orva_unit_field field = (orva_unit_field)kFields[i];
    if (orva_unit_set(unit, field, 7) != ORVA_RESULT_INVALID_ARGUMENT) ++wrong;
    if (orva_unit_get(unit, field) != 0) ++wrong;
  }
  /* Nothing was written: the header is as orva_unit_init made it. */
  if (orva_unit_get(unit, ORVA_FIELD_DATA_SIZE) != 8 || orva_unit_get(unit, ORVA_FIELD_TIME) != 0)
    ++wrong;
  return wrong;
}
