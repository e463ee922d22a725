#pragma once
// The run configuration file: the XML a product writes for the updater (root "run_config"
// with the elements current_run_config, last_run_config, internal_test, copy_config and
// reginfo_config), its in-memory record and its reader and writer.

#include <string>
#include <vector>

// The outcome of a product's last update step.
struct UpgradeRecord {
  std::string result = "error";
  int lastErrorCode = 0;
  std::string lastErrorText;
  int transferErrorCode = 0;
};

class RunConfig {
 public:
  explicit RunConfig(std::string path);

  // Reads the file; true when it could be opened and parsed, whatever it holds.
  bool Load();
  // Writes the record into the file, editing the loaded document in place so that content
  // this record does not know survives. Always true.
  bool Save();
  bool IsLoaded() const { return loaded; }

  std::string DownloadFolder() const;  // update_temp_path + "downloadTemp_" + last version + "\"
  std::string UnpackFolder() const;    // update_temp_path + "unzipTemp\"
  std::string IncrementalPackageName() const;  // client_type_current_version_last version

  std::string configPath;
  std::string incrementalBaseUrl;
  std::string cfgDownloadUrl;
  std::string domainOverride;
  std::string dataFolderOverride;
  bool loaded = false;
  UpgradeRecord upgradeRecord;

  // current_run_config
  std::string brand_name;
  std::string brand_display_name;
  std::string app_path;
  std::string app_name;
  std::string client_type;
  std::string ad_client_type;
  std::string product_name;
  std::string product_display_name;
  std::string test_url;
  std::string down_url;
  std::string user_name;
  std::string password;
  std::string faq_link;
  std::string update_temp_path;
  std::string current_version;
  std::string current_version_type;
  std::string liveupdate_crt_file;
  bool liveupdate_hide_product_recommend_advertising = false;
  std::string language_name;
  std::string qm_file;
  std::string advertisement_recommend_url;
  std::string software_last_version_url;
  std::string software_update_url;
  std::string whats_new_url;
  bool allow_beta = true;
  bool force_newsetup = false;
  bool auto_check = true;
  bool update_after_check = false;
  std::string app_modulename;
  bool generate_log = true;
  bool allow_cia = false;
  std::string app_transfer_name;
  std::string sid;
  std::string inc_file_suffix;
  std::string skin_type;
  std::string shm_name;
  std::string special_version;
  int incrementa_update_maxSize = 40;
  std::string host;
  std::string port;
  int proxy_type = 0;

  // last_run_config
  std::string last_current_version;
  std::string last_current_version_type;
  bool skip_version = false;
  bool continue_update = false;

  // internal_test
  bool allow_test = false;

  // copy_config
  std::vector<std::string> file_names;
  std::string package;  // the signed package the staged files came from (its .p7s beside it)

  // reginfo_config
  std::string liveupdate_versionUpdateProductName;
  std::string liveupdate_versionUpdateProductNameVersion;
};

// The file_names list: each name followed by ";".
std::string JoinFileNames(const std::vector<std::string>& names);
// Cuts at each ";", skipping empty pieces; text after the last ";" is ignored.
std::vector<std::string> SplitFileNames(const std::string& text);
