// The View as the page receives it: one compact JSON object written straight from the record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <korvi/engine/cloud_types.hpp>
#include <korvi/engine/view.hpp>

namespace korvi {

// The compact JSON text of the view. Never fails: absent values and non-finite floats are
// null, and texts that are not UTF-8 are repaired.
std::string serialize_view(const View& view);

// The same text, written into `out` (cleared first) so a caller can keep one buffer.
void write_view(const View& view, std::string& out);

// The `projects` reply: "null" without a list, else an array of the projects.
std::string serialize_projects(const std::optional<std::vector<ProjectSummary>>& projects);

// Wire names of the enumerations the view and the commands carry.
std::string_view notice_kind_name(NoticeKind kind);
std::string_view ir_mode_wire_name(IrMode mode);
std::string_view reader_model_wire_name(ReaderModel model);
std::string_view project_status_name(ProjectStatus status);

}  // namespace korvi
