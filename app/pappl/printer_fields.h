// printer_fields.h - the leading fields of PAPPL 1.3.1's printer object.
//
// PAPPL keeps its printer structure private and has no accessor for the
// printer's job arrays, which the app needs to keep the job history within
// its limit.  This is the structure as Debian's libpappl1 1.3.1 lays it out,
// up to the job arrays (every type in it is one of PAPPL's public ones);
// printerFields() checks it against PAPPL's accessors before handing it out.
#ifndef FCAPP_PAPPL_PRINTER_FIELDS_H
#define FCAPP_PAPPL_PRINTER_FIELDS_H

#include <pappl/pappl.h>
#include <pthread.h>

namespace fcapp {

struct PapplPrinterFields {
    pthread_rwlock_t rwlock;
    pappl_system_t *system;
    int printer_id;
    char *name, *dns_sd_name, *location, *geo_location, *organization, *org_unit;
    pappl_contact_t contact;
    char *resource;
    size_t resourcelen;
    char *uriname;
    ipp_pstate_t state;
    pappl_preason_t state_reasons;
    time_t state_time;
    bool is_accepting, is_stopped, is_deleted;
    char *device_id, *device_uri;
    pappl_device_t *device;
    bool device_in_use;
    char *driver_name;
    pappl_pr_driver_data_t driver_data;
    ipp_t *driver_attrs;
    int num_ready;
    ipp_t *attrs;
    time_t start_time, config_time, status_time;
    char *print_group;
    gid_t print_gid;
    int num_supply;
    pappl_supply_t supply[PAPPL_MAX_SUPPLY];
    pappl_job_t *processing_job;
    bool hold_new_jobs;
    int max_active_jobs, max_completed_jobs, max_preserved_jobs;
    cups_array_t *active_jobs, *all_jobs, *completed_jobs;
    int next_job_id, impcompleted;
};

// The fields of printer, or nullptr (and an error logged once) when they do
// not agree with what PAPPL's accessors say.  The caller holds the
// printer's lock, or the printer cannot go away meanwhile.
PapplPrinterFields *printerFields(pappl_printer_t *printer);

} // namespace fcapp

#endif // FCAPP_PAPPL_PRINTER_FIELDS_H
