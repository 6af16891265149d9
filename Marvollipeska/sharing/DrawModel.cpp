#include "sharing/DrawModel.h"

namespace marv::sharing {

DrawModel& DrawModel::shared() {
    // Never freed, so that a capture tick running during process exit still finds it.
    static DrawModel* instance = new DrawModel();
    return *instance;
}

}  // namespace marv::sharing
