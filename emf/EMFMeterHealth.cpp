/*
 * Counts runs of proper and unreadable replies and flips trust only when a run reaches its
 * threshold, reporting each flip once.
 */
#include "emf/EMFMeterHealth.h"

namespace vesk::halvane {

EMFMeterHealth::Change EMFMeterHealth::noteProperReply()
{
    m_unreadableRun = 0;
    ++m_properRun;
    // Once distrusted, ten proper replies in a row restore trust; one unreadable reply among them
    // resets the run to zero.
    if (!m_trusted && m_properRun >= kProperToTrust) {
        m_trusted = true;
        return Change::Trusted;
    }
    return Change::None;
}

EMFMeterHealth::Change EMFMeterHealth::noteUnreadableReply()
{
    ++m_unreadableTotal;
    m_properRun = 0;
    ++m_unreadableRun;
    if (m_trusted && m_unreadableRun >= kUnreadableToDistrust) {
        m_trusted = false;
        return Change::Distrusted;
    }
    return Change::None;
}

} // namespace vesk::halvane
