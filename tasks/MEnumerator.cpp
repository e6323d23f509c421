/*
 * Turns the stored status into one step of the task, calling the start or end hook when due.
 */
#include "tasks/MEnumerator.hpp"

namespace gh::tasks {

bool MEnumerator::MoveNext() {
    switch (moveNextStatus_) {
        case -1:
            OnMoveEnd();
            return false;
        case 1:
            return true;
        case 0:
            // Set before the hook, so that a -1 written by the hook itself is kept.
            moveNextStatus_ = 1;
            OnMoveStart();
            return true;
        default:
            return false;
    }
}

}  // namespace gh::tasks
