#include "data/selection.h"

namespace tess {

void free_chain(std::vector<TTraceMark>& marks) {
    std::vector<TTraceMark>().swap(marks);
}

void free_traces(TDataSelection& selection) {
    selection.traces.clear();
    selection.current_trace = nullptr;
}

} // namespace tess
