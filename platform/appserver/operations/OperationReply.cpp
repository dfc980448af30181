// Ordering of the errors of an operation.
#include "platform/appserver/operations/OperationReply.h"

#include <algorithm>

void OperationResult::SortErrors()
{
    std::stable_sort(errors.begin(), errors.end(), [](const ErrorRow &a, const ErrorRow &b) {
        if (a.entry != b.entry)
            return a.entry < b.entry;
        return a.branch < b.branch;
    });
}
