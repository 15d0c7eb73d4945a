/*
 * Repeats each call to the listeners in the order they were given, one finishing before the next
 * starts, so a later one can read what an earlier one has just stored.
 */
#pragma once

// What a session tells, passed on to each of several listeners in turn:
// a unit's row first, then the views that read it.

#include "UploadObserver.h"

#include <initializer_list>
#include <vector>

class TObserverFan : public TUploadObserver {
public:
    TObserverFan(std::initializer_list<TUploadObserver*> listeners) : Listeners_(listeners) {}

    void StageEntered(int32_t state, const TUploadTexts& texts) override
    {
        for (TUploadObserver* listener : Listeners_)
            listener->StageEntered(state, texts);
    }
    void FirstFrameSent() override
    {
        for (TUploadObserver* listener : Listeners_)
            listener->FirstFrameSent();
    }
    void BlocksAcknowledged(int32_t done, int32_t count) override
    {
        for (TUploadObserver* listener : Listeners_)
            listener->BlocksAcknowledged(done, count);
    }
    void StartedOver(int32_t times) override
    {
        for (TUploadObserver* listener : Listeners_)
            listener->StartedOver(times);
    }
    void LinkFasterThanLine() override
    {
        for (TUploadObserver* listener : Listeners_)
            listener->LinkFasterThanLine();
    }
    void SessionEnded(TUploadEnd how) override
    {
        for (TUploadObserver* listener : Listeners_)
            listener->SessionEnded(how);
    }

private:
    // The pointers are borrowed: each listener must outlive the last call, and none is checked for
    // null. An object whose fan points at its own members must not be copied, as the copy's fan
    // would still call the original's members.
    std::vector<TUploadObserver*> Listeners_;
};
