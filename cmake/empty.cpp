// An empty translation unit, for a library target whose directory holds no sources.
namespace {
[[maybe_unused]] int vq_empty_unit;
}
