// Placeholder translation unit for directories that have no sources yet.
namespace {
[[maybe_unused]] int vq_empty_unit;
}
