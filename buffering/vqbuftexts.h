// Log lines of the buffering that more than one place writes, exactly as
// they stand. Lines written in one place only stay at that place.
#pragma once

namespace vqbuftext {

inline constexpr char openfilefailed[] = "APIBUFFER: Problem opening buffer file.";
// A printf format: the offset of the record.
inline constexpr char activatefailed[] = "APIBUFFER: Problem activating event from file at offset %d";
inline constexpr char fileinitfailed[] = "APIBUFFER: Problem with initexisting() of file buffer";
inline constexpr char fileobjectfailed[] = "APIBUFFER: Unable to open shared file memory object.";
inline constexpr char filecreatefailed[] = "APIBUFFER: Unable to create shared file memory object.";
// A buffer file left without the permission bits that let other users'
// applications append to it.
inline constexpr char permissionsunset[] = "APIBUFFER: Unable to set the permissions of the buffer file.";

}  // namespace vqbuftext
