import { useState } from 'react';
import ListFilter from './ListFilter.jsx';
import { FILTER_THRESHOLD, filterProjects, plural } from './sidePanel.js';

const EXHAUSTED_TITLE = "This project's hours budget is spent — no timer can start against it.";

function ProjectRow({ project, figures, selected, disabled, onSelect, action }) {
  const exhausted = project.budgetExhausted === true;
  const progress = figures?.progress ?? null;
  const showProgress = progress !== null && !exhausted;
  const classes = ['project-row'];
  if (selected) classes.push('active');
  if (disabled) classes.push('row-disabled');
  if (showProgress) classes.push('has-progress');
  let under;
  if (exhausted) under = <span className="row-note">Budget spent</span>;
  else if (showProgress) {
    under = (
      <span className="capacity slim">
        <span className="capacity-fill" style={{ width: `${Math.min(Math.max(progress, 0), 100)}%` }} />
      </span>
    );
  } else if (project.hasTasks) under = <span className="row-note">{plural(figures?.openTasks ?? 0, 'open task')}</span>;
  else under = <span className="row-note">Calling project</span>;
  return (
    <li className={classes.join(' ')} title={exhausted ? EXHAUSTED_TITLE : undefined} data-project-id={project.id}>
      <button type="button" className="row-main" disabled={disabled} onClick={() => onSelect(project)}>
        <span className="row-line">
          <span className="row-name">{project.name}</span>
          {showProgress && <span className="row-figure">{Math.round(progress)}%</span>}
          {exhausted && <span className="badge warning">Budget</span>}
        </span>
        {under}
      </button>
      {action}
    </li>
  );
}

/** The member's projects; a click selects one. */
export default function ProjectList({
  signedIn,
  projects,
  loaded,
  figures,
  selectedProjectId,
  busy,
  sessionOpen,
  onSelect,
  rowAction,
}) {
  const [filter, setFilter] = useState('');
  if (!signedIn) return null;
  if (!projects.length) {
    return loaded ? null : <div className="side-block block-projects skeleton list-skeleton" aria-hidden="true" />;
  }
  const members = figures.get(selectedProjectId)?.memberCount;
  const filtering = projects.length > FILTER_THRESHOLD;
  const shown = filtering ? filterProjects(projects, filter) : projects;
  return (
    <section className="side-block block-projects fade-slide-up" aria-label="Your projects">
      <h3 className="side-heading">
        Your projects
        {typeof members === 'number' && <span className="side-meta">{plural(members, 'member')}</span>}
        <span className="side-count">{projects.length}</span>
      </h3>
      {filtering && (
        <ListFilter value={filter} onChange={setFilter} placeholder="Filter projects…" label="Filter your projects" />
      )}
      {shown.length === 0 ? (
        <p className="side-empty">No project matches "{filter.trim()}"</p>
      ) : (
        <ul className="side-list">
          {shown.map((project) => (
            <ProjectRow
              key={project.id}
              project={project}
              figures={figures.get(project.id)}
              selected={project.id === selectedProjectId}
              disabled={busy || sessionOpen || project.budgetExhausted === true}
              onSelect={onSelect}
              action={rowAction?.(project)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}
