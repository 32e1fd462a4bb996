// zul_blas_x{s,d,c,z}gemm_internal.
#include "platform/kernels/panel_product.h"

#include <mutex>

#include "core/kernel_list.h"
#include "dense/blas.h"
#include "support/buffer.h"

namespace zul::platform {
namespace {

using kernel::PanelAction;

/// Contiguous copies of the panels in use.
template <Value T>
class KeptPanels {
public:
    // The copying is done before the lock is taken. If memory runs out, no panel is kept and find
    // returns the original, so the product is still correct.
    void keep(MatrixView<const T> a) {
        Owned<Panel> panel = make_owned<Panel>(a);
        if (!panel || !panel->copy) return;
        for (int64_t j = 0; j < a.cols; ++j) {
            // Columns are packed without gaps, so the copy's leading dimension is its number of
            // rows.
            std::copy_n(&a(0, j), a.rows, &panel->copy[j * a.rows]);
        }
        const std::lock_guard guard(lock_);
        panel->next = std::move(first_);
        first_ = std::move(panel);
    }

    /// The copy of these rows, or else the rows themselves.
    MatrixView<const T> find(MatrixView<const T> a) {
        const std::lock_guard guard(lock_);
        const Panel* panel = link_to(a.data).get();
        if (!panel) return a;
        // The offset within the first column carries over: data 10 elements past the source starts
        // 10 elements into the copy. The view outlives the lock, so the panel must not be
        // forgotten while a product reads it.
        return {panel->copy.data() + (a.data - panel->source), a.rows, a.cols, panel->rows};
    }

    void forget(const T* a) {
        // Declared before the guard and so destroyed after it: the panel's memory is freed once
        // the lock is released.
        Owned<Panel> dropped;
        const std::lock_guard guard(lock_);
        Owned<Panel>& link = link_to(a);
        dropped = std::move(link);
        // The successor takes the place of the dropped panel. Without this the rest of the list
        // would be freed along with it.
        if (dropped) link = std::move(dropped->next);
    }

private:
    struct Panel {
        explicit Panel(MatrixView<const T> a)
            : source(a.data), rows(a.rows), copy(a.rows * a.cols, 128) {}

        const T* source;
        int64_t rows;
        Buffer<T> copy;
        Owned<Panel> next;
    };

    /// The link to the panel whose first column holds `a`, or the null link that ends the list.
    Owned<Panel>& link_to(const T* a) {
        // Returns the link itself rather than the panel, so that forget can unhook it. Callers
        // must hold the lock for as long as they use the reference.
        Owned<Panel>* link = &first_;
        while (*link && (a < (*link)->source || a >= (*link)->source + (*link)->rows)) {
            link = &(*link)->next;
        }
        return *link;
    }

    std::mutex lock_;
    Owned<Panel> first_;
};

template <Value T>
int gemm_internal(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                  const int64_t* k, const T* alpha, const T* a, const int64_t* lda, const T* b,
                  const int64_t* ldb, const T* beta, T* c, const int64_t* ldc,
                  const PanelAction* action, void** handle) {
    const Op opa = to_op(transa);
    const Op opb = to_op(transb);
    // The sizes and the handle are read before the action is known, so these pointers must be
    // valid for create and destroy too.
    const MatrixView<const T> left = operand(opa, a, *m, *k, *lda);
    auto* panels = static_cast<KeptPanels<T>*>(*handle);
    switch (*action) {
        case PanelAction::create:
            *handle = make_owned<KeptPanels<T>>().release();
            // Gives 1 when the allocation failed and 0 otherwise.
            return *handle == nullptr;
        case PanelAction::keep:
            panels->keep(left);
            break;
        case PanelAction::multiply:
            // Only the left factor is looked up among the copies; the right one is used where it
            // lies.
            dense::gemm<T>(opa, opb, *alpha, panels->find(left), operand(opb, b, *k, *n, *ldb),
                           *beta, {c, *m, *n, *ldc});
            break;
        case PanelAction::forget:
            panels->forget(a);
            break;
        case PanelAction::destroy:
            DestroyAndFree{}(panels);
            *handle = nullptr;
            break;
    }
    return 0;
}

#define ZUL_ROWS(t, T) provide<kernel::xgemm_internal<T>>(gemm_internal<T>),
const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};

}  // namespace
}  // namespace zul::platform
