/*
 * Makes the one observer call that fits the line's kind; SessionEnded is not among them, so a
 * session's end has to be told separately.
 */
#include "ReportedSession.h"

void TellObserver(const TUnitReportLine& line, TUploadObserver& observer)
{
    switch (line.Kind) {
    case TUnitReportLine::TKind::Stage: {
        TUploadTexts texts;
        // Points into the line's own string, so a listener that keeps the caption must copy it.
        texts.Caption = line.Caption.c_str();  // the caption alone comes over the pipe
        observer.StageEntered(line.State, texts);
        break;
    }
    case TUnitReportLine::TKind::Programming: observer.FirstFrameSent(); break;
    case TUnitReportLine::TKind::Blocks: observer.BlocksAcknowledged(line.Done, line.Count); break;
    case TUnitReportLine::TKind::StartedOver: observer.StartedOver(line.Times); break;
    case TUnitReportLine::TKind::FastLink: observer.LinkFasterThanLine(); break;
    case TUnitReportLine::TKind::Other: break;
    }
}
