/*
 * Holds the table that pairs each subcommand's name and summary with a function that makes the
 * command. Rows carry a pointer to the maker and not a finished Command, so reading the table
 * constructs no command.
 */
#include "host/cli/command.h"

namespace zirn::host {

const std::vector<CommandEntry>& Commands() {
  // Built on the first call and kept until the process ends, so the returned reference and its
  // rows stay valid for callers.
  static const std::vector<CommandEntry> commands = {
      {"models", "List the camera models the plug-in supports", &MakeModelsCommand},
      {"info", "Show the plug-in's version and the attached camera", &MakeInfoCommand},
      {"list", "List the pictures on the camera", &MakeListCommand},
      {"thumbs", "Write each picture's thumbnail and a contact sheet as PNG", &MakeThumbsCommand},
      {"get", "Download pictures from the camera", &MakeGetCommand},
      {"delete", "Delete pictures on the camera", &MakeDeleteCommand},
      {"history", "List the pictures downloaded so far (the download history)",
       &MakeHistoryCommand},
      {"watch", "Stay running and download the new pictures each time a camera is plugged in",
       &MakeWatchCommand},
      {"serve", "Show the camera on a local web page to pick and import pictures",
       &MakeServeCommand},
      {"mount", "Show the camera's card as a folder (a read-only FUSE file system)",
       &MakeMountCommand},
      {"config", "Show the settings in force (config.toml) and where each comes from",
       &MakeConfigCommand},
  };
  return commands;
}

}  // namespace zirn::host
