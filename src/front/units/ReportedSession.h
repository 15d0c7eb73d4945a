#pragma once

// A unit's session as its report lines tell it (UnitReportLine.h), told
// again to a listener as the session itself would have told it: the same
// observer calls (UploadObserver.h), so that a view of one session shows a
// session in a child process as well.

#include "UnitReportLine.h"
#include "UploadObserver.h"

#include <string>

// The call the line stands for; a line of no kind known calls nothing.
void TellObserver(const TUnitReportLine& line, TUploadObserver& observer);
