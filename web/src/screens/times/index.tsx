// The times page and the parts of it that other pages show: the table of
// entries and the form that adds or corrects a time.
export { TimesScreen } from './times-screen';
export { TimeTable } from '../../foundation/time-table';
export { DeleteTimeEntryForm, TimeEntryForm } from './entry-form';
