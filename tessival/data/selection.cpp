#include "data/selection.h"

namespace tess {

void free_chain(std::vector<TTraceMark>& marks) {
    std::vector<TTraceMark>().swap(marks);
}

void free_traces(TDataSelection& selection) {
    selection.traces.clear();
    selection.current_trace = nullptr;
    selection.plot.highest = selection.plot.lowest = selection.plot.reference = nullptr;
    selection.plot.under_mouse = nullptr;
}

void free_rows(TDataSelection& selection) {
    free_traces(selection);
    selection.row_table.clear();
    selection.rows.clear();
}

} // namespace tess
