// Keeps one failing view from taking the window down: the rest of the frame keeps working
// and the user can try the view again or reload.

import { Component, type ReactNode } from 'react';

interface Props {
  name: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
}

export class ViewGuard extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown): void {
    console.error(`[${this.props.name}]`, error);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="guard" role="alert" data-guard={this.props.name}>
        <p className="guard-title">Something went wrong in the {this.props.name}.</p>
        <pre className="guard-message selectable">{error.message}</pre>
        <div className="guard-actions">
          <button type="button" className="btn btn-primary" onClick={() => this.setState({ error: null })}>
            Try again
          </button>
          <button type="button" className="btn" onClick={() => window.location.reload()}>
            Reload Tolven
          </button>
        </div>
      </div>
    );
  }
}
