/*
 * Decides whether pasted, dropped or selected data offers no format at all.
 */
#include "pasteguard/pasteguard.h"

namespace pasteguard {

bool offersNothing(const QMimeData* source) { return source && source->formats().isEmpty(); }

}  // namespace pasteguard
