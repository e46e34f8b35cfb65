#include "meter_target.h"

#include "app_texts.h"

session::MultiReadResult ReadMeter(session::MeterSession &session, const MeterTarget &target)
{
    if (target.rate)
        session.SetBaudRate(*target.rate);
    if (target.primary)
        return session.ReadAll(*target.primary, session::kReadTelegrams);
    const session::SelectedReadResult read = session.ReadSelected(*target.secondary, session::kReadTelegrams);
    if (read.selection.Ok() && read.selection.outcome != meter::SelectionOutcome::Single) {
        session::MultiReadResult r;
        static_cast<session::Result &>(r) =
            session::Result{session::Status::Timeout, texts::kOverviewNotAlone, texts::kOverviewTitle};
        return r;
    }
    return read;
}
