// The per-project bars of a report, here and on the dashboard.
import type { ProjectBreakdownProps } from '../../foundation/actions';
import { formatHours } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';

export function ProjectBreakdown({ report }: ProjectBreakdownProps) {
  if (report.projects.length === 0) {
    return <p className="quiet">{translate('Vos projets apparaîtront après le premier temps enregistré.')}</p>;
  }
  return (
    <div className="breakdown">
      {report.projects.map((project) => {
        const share = report.totalSeconds > 0 ? (project.seconds / report.totalSeconds) * 100 : 0;
        return (
          <div key={project.id} className="breakdown-row">
            <div className="breakdown-label">
              <span>
                <span className="project-dot" style={{ background: project.color }} />
                {project.name}
              </span>
              <strong>{formatHours(project.seconds)}</strong>
            </div>
            <div className="bar-track">
              <div style={{ width: `${share}%`, background: project.color }} />
            </div>
          </div>
        );
      })}
    </div>
  );
}
