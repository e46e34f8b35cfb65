#include "meter_target.h"

#include "app_texts.h"

session::MultiReadResult ReadMeter(session::MeterSession &session, const MeterTarget &target)
{
    if (target.rate)
        session.SetBaudRate(*target.rate);
    if (target.primary)
        return session.ReadAll(*target.primary, kReadingTelegrams);
    session::MultiReadResult r;
    const session::SelectResult selected = session.Select(*target.secondary);
    if (!selected.Ok() || selected.outcome != meter::SelectionOutcome::Single) {
        static_cast<session::Result &>(r) = selected.Ok() ? session::Result{session::Status::Timeout,
                                                                            texts::kOverviewNotAlone,
                                                                            texts::kOverviewTitle}
                                                          : static_cast<const session::Result &>(selected);
        if (selected.outcome != meter::SelectionOutcome::None)
            session.Deselect();
        return r;
    }
    r = session.ReadAll(meter::kAddressSelected, kReadingTelegrams, selected.read);
    session.Deselect();
    return r;
}
