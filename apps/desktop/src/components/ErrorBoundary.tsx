import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props {
  children?: ReactNode;
  // Ends what lives outside the tree with it: behind the panel nothing else may go on.
  onCatch?: (error: Error) => void;
}

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("Quorvane UI error:", error, info.componentStack);
    try {
      this.props.onCatch?.(error);
    } catch (err) {
      console.error("Quorvane UI error:", err);
    }
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="flex h-screen flex-col items-center justify-center gap-3 bg-[#0f1117] p-6 text-center text-white">
        <p className="text-sm font-semibold text-red-400">Erro ao iniciar a interface</p>
        <p className="max-w-xs font-mono text-xs text-gray-400">{error.message}</p>
      </div>
    );
  }
}

export default ErrorBoundary;
